// A file held open from the moment it is checked until it is used, so that
// what runs is what was checked. On Windows nobody may write, rename or
// delete the file while it is held (share modes). POSIX has no such lock:
// there the file's folder must be one that only this user can enter, and a
// program is started from the held descriptor itself.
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
  // Whether the held content is exactly `bytes`, read through the held handle.
  Result<bool> has_content(std::string_view bytes) const;
  // The SHA-256 of the held content (64 lower-case hexadecimal characters),
  // read through the held handle in pieces.
  Result<std::string> sha256_hex() const;
  // Starts the held file as a program that outlives this process: not ended
  // with it, not in its job, no descriptor or handle of ours inherited but
  // the standard ones.
  Status start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const;
  // Lets others change the file again.
  void release();

 private:
  explicit HeldFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
