// Whole-file writes and reads that report the system's error number, for
// callers whose messages quote it. Unlike write_file_atomic, the file is
// written in place: a failed write leaves what was written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

// Creates the folder and its missing parents; an existing folder is fine.
Result<void, OsError> make_directories(const std::filesystem::path& path);
// Creates or truncates the file and writes all of `data`; others may read,
// write or delete the file meanwhile.
Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view data);
Result<std::string, OsError> read_whole_file(const std::filesystem::path& path);
// The SHA-256 of the file's bytes as 64 lower-case hexadecimal characters;
// the file is read in pieces, never held whole.
Result<std::string, OsError> sha256_of_file(const std::filesystem::path& path);

}  // namespace os
