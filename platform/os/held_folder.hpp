// A working folder of this user's own, held open while it is used: on
// Windows nobody may rename or delete it meanwhile. A folder of that name
// left by an earlier process is taken again once it is known to be a real
// folder of this user; what is in it can be removed without following links.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

class HeldFolder {
 public:
  class Impl;
  // Makes the folder (its parent must exist), or takes the one that is
  // there when it is a folder of this user and neither a link nor any other
  // reparse point. Anything else under that name fails as already existing.
  static Result<HeldFolder, OsError> make_or_reuse(const std::filesystem::path& path);
  // The same for a folder that is there already; nothing is made.
  static Result<HeldFolder, OsError> open_own(const std::filesystem::path& path);

  HeldFolder();
  ~HeldFolder();
  HeldFolder(HeldFolder&&) noexcept;
  HeldFolder& operator=(HeldFolder&&) noexcept;

  bool held() const;
  const std::filesystem::path& path() const;
  // Removes everything in it, never following a link (a link is removed
  // itself). The first error, after removing what could be removed.
  Result<void, OsError> clear() const;
  void release();

 private:
  explicit HeldFolder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
