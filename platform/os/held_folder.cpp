#include "platform/os/held_folder.hpp"

#include "platform/os/detail/held_folder.hpp"

namespace os {

HeldFolder::HeldFolder() = default;
HeldFolder::HeldFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFolder::~HeldFolder() = default;
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;

bool HeldFolder::held() const { return impl_ && impl_->held(); }

const std::filesystem::path& HeldFolder::path() const {
  static const std::filesystem::path none;
  return impl_ ? impl_->path() : none;
}

Result<void, OsError> HeldFolder::clear() const {
  if (!held()) return OsError{0, "no folder is held"};
  return impl_->clear();
}

void HeldFolder::release() {
  if (impl_) impl_->release();
}

}  // namespace os
