// Hands a URL to the user's browser or mail client through the system, on
// Windows: ShellExecuteExW with the URL as the one thing to open, so no
// command line is built and no shell parses it. The caller checks the scheme.
#pragma once

#include <string>

#include "platform/os/result.hpp"

namespace shell {

os::Status open_with_system(const std::string& url);

}  // namespace shell
