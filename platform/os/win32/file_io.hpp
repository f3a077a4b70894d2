// Shared by the Win32 sources of the OS layer (not part of the interface).
#pragma once

#include <filesystem>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os::win32 {

// Removes everything in the folder, as os::remove_all removes each entry (a
// link or junction itself, never what it names). A folder that is gone is
// fine; the first error, listing it included, is returned after removing
// what could be removed.
Result<void, OsError> remove_children(const std::filesystem::path& folder);

}  // namespace os::win32
