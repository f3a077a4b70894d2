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

// A file kept open for reading, so that what was checked is what runs: on
// Windows nobody may write, rename or delete it while it is held (reading and
// running it stay possible). POSIX has no such lock; there it is only kept
// open.
class HeldFile {
 public:
  class Impl;
  static Result<HeldFile, OsError> open(const std::filesystem::path& path);

  HeldFile();
  ~HeldFile();
  HeldFile(HeldFile&&) noexcept;
  HeldFile& operator=(HeldFile&&) noexcept;

  bool held() const;
  const std::filesystem::path& path() const;
  // The whole file, read from its start through the held handle.
  Result<std::string, OsError> read_all();
  // Lets others change the file again.
  void release();

 private:
  explicit HeldFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
