// A file held open from the moment it is checked until it is used, so that
// what runs is what was checked. On Windows nobody may write, rename or
// delete the file, nor rename or delete its folder, while it is held (share
// modes), and a program started from it is checked to run this very file
// before it may run. POSIX has no such lock: a program is started from the
// held descriptor itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/result.hpp"

namespace os {

class HeldFile {
 public:
  class Impl;
  // Refuses a link (or any other reparse point) and what is not a regular file.
  static Result<HeldFile> open(const std::filesystem::path& path);

  HeldFile();
  ~HeldFile();
  HeldFile(HeldFile&&) noexcept;
  HeldFile& operator=(HeldFile&&) noexcept;

  bool held() const;
  const std::filesystem::path& path() const;
  // Where the held file is now, which is where a program started from it
  // runs from (its folder may have been renamed since it was opened).
  std::filesystem::path current_path() const;
  // Whether the held content is exactly `bytes`, read through the held handle.
  Result<bool> has_content(std::string_view bytes) const;
  // The SHA-256 of the held content (64 lower-case hexadecimal characters),
  // read through the held handle in pieces.
  Result<std::string> sha256_hex() const;
  // Starts the held file as a program that outlives this process: not ended
  // with it, not in its job, no descriptor or handle of ours inherited but
  // the standard ones.
  Status start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const;
  // Lets others change the file and its folder again.
  void release();

  // For the OS layer's own program starts (os::Program, os::start_elevated).
  const Impl* impl() const { return impl_.get(); }

 private:
  explicit HeldFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
