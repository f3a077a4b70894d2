// An operating-system failure kept with its error number, for messages that
// quote the system's own description and code.
#pragma once

#include <string>

namespace os {

struct OsError {
  int code = 0;      // errno on POSIX, GetLastError on Windows; 0: not from the system
  std::string text;  // the system's description (or our own when code is 0)
};

OsError os_error(int code);
// "Access is denied. (os error 5)"; the bare text when the code is 0.
std::string describe(const OsError& error);

}  // namespace os
