// Where a verified installer waits to be started: a new folder that only
// this user can enter, holding that one file, written once and never
// replaced. The folder belongs to its record: remove() takes it away, and
// what a run could not take away (it was killed, or the installer still runs
// from it) the next check finds and removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/os/result.hpp"

namespace updater {

class PrivateFile {
 public:
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  ~PrivateFile();  // remove()

  const std::filesystem::path& path() const { return file_; }
  // Removes the file and its folder; what a running program keeps busy
  // stays, for a later check.
  void remove();

 private:
  friend os::Result<PrivateFile> write_private_file(const std::filesystem::path&, std::string_view,
                                                    std::string_view);
  PrivateFile(std::filesystem::path folder, std::filesystem::path file, std::intptr_t lock)
      : folder_(std::move(folder)), file_(std::move(file)), lock_(lock) {}

  std::filesystem::path folder_;  // empty once removed
  std::filesystem::path file_;
  // While it is in use: on POSIX the folder, open and locked; on Windows the
  // file, open with deletion shared with no one.
  std::intptr_t lock_ = -1;
};

// Makes a fresh private folder under `parent` (mode 0700; on Windows an access
// list in which only this user may write) and writes `bytes` to `file_name`
// in it, executable by the owner. Nothing is left behind when it fails.
os::Result<PrivateFile> write_private_file(const std::filesystem::path& parent, std::string_view file_name,
                                           std::string_view bytes);

// Removes what earlier runs left under `parent`: folders named as
// write_private_file names them, of this user, neither links nor other
// reparse points, holding nothing but a file named `file_name`, that no
// process is using. An empty one is left for a minute, as it may be one
// that is being filled.
void remove_stale_private_files(const std::filesystem::path& parent, std::string_view file_name);

// Whether a name is one write_private_file gives its folders.
bool is_private_folder_name(std::string_view name);

}  // namespace updater
