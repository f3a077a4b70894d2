// Shared by the POSIX sources of the OS layer and the updater's (not part of
// the interface).
#pragma once

#include <string>
#include <vector>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os::posix {

// The names in an open folder, "." and ".." left out, from its start
// whatever was read through the descriptor before; the descriptor stays open.
Result<std::vector<std::string>, OsError> names_in(int folder);

}  // namespace os::posix
