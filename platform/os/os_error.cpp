#include "platform/os/os_error.hpp"

#include "platform/os/files.hpp"

namespace os {

OsError os_error(int code) { return OsError{code, system_text(code)}; }

std::string error_text(int code) { return describe(os_error(code)); }

std::string describe(const OsError& error) {
  if (error.code == 0) return error.text;
  return error.text + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace os
