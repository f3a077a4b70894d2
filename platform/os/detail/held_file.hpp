// What each system's half of the OS layer provides behind os::HeldFile (not
// part of the interface).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/held_file.hpp"

namespace os {

class HeldFile::Impl {
 public:
  explicit Impl(std::filesystem::path path) : path_(std::move(path)) {}
  virtual ~Impl() = default;

  const std::filesystem::path& path() const { return path_; }
  virtual bool held() const = 0;
  virtual void release() = 0;
  // While held: the file from its start, a chunk at a time, until `take`
  // returns false or the file ends.
  virtual Status read_chunks(const std::function<bool(std::string_view)>& take) const = 0;
  virtual Status start_detached(const std::vector<std::string>& args,
                                const std::filesystem::path& working_dir) const = 0;
  virtual std::filesystem::path current_path() const = 0;
  // The held descriptor (POSIX) or handle (Windows).
  virtual std::intptr_t native() const = 0;

 private:
  std::filesystem::path path_;
};

}  // namespace os
