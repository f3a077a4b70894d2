// What each system's half of the OS layer provides behind os::HeldFolder (not
// part of the interface).
#pragma once

#include <filesystem>

#include "platform/os/held_folder.hpp"

namespace os {

class HeldFolder::Impl {
 public:
  explicit Impl(std::filesystem::path path) : path_(std::move(path)) {}
  virtual ~Impl() = default;

  const std::filesystem::path& path() const { return path_; }
  virtual bool held() const = 0;
  virtual void release() = 0;
  virtual Result<void, OsError> clear() const = 0;

 private:
  std::filesystem::path path_;
};

}  // namespace os
