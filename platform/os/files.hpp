// Files: whole reads, atomic writes (temporary file in the same folder, flush,
// rename), and the OS's own error text for a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"

namespace os {

// The OS's description of an error number (errno on POSIX, GetLastError on
// Windows), bare.
std::string system_text(int code);
// The description followed by " (os error N)", as every message shows it.
std::string error_text(int code);
// The same for the calling thread's last error.
std::string last_error_text();

Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and its parents first. Either the old or the new content
// is found at `path` afterwards, whatever happens to the writer.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Call these as os::… : std::filesystem has functions of the same names,
// which argument-dependent lookup would also find.
Status create_directories(const std::filesystem::path& path);
// Removing a file that does not exist succeeds.
Status remove_file(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

Result<std::uint64_t> free_disk_space(const std::filesystem::path& path);

}  // namespace os
