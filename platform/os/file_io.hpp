// Whole-file writes and reads that report the system's error number, for
// callers whose messages quote it. Unlike write_file_atomic, the file is
// written in place: a failed write leaves what was written.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

// Creates the folder and its missing parents; an existing folder is fine.
Result<void, OsError> make_directories(const std::filesystem::path& path);
// Makes one new folder in an existing one; fails when anything (a folder, a
// file, a link) already has the name, so what it makes is ours alone.
Result<void, OsError> make_new_directory(const std::filesystem::path& path);
// Creates or truncates the file and writes all of `data`; on Windows others
// may only read the file meanwhile.
Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view data);
Result<std::string, OsError> read_whole_file(const std::filesystem::path& path);

// Removes a file, or a folder with everything in it. A link (a symbolic
// link, or on Windows any reparse point such as a junction) is removed
// itself and never followed. A path that does not exist is fine; the first
// error is returned after removing what could be removed.
Result<void, OsError> remove_all(const std::filesystem::path& path);

}  // namespace os
