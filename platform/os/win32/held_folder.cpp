#include "platform/os/held_folder.hpp"

#include <windows.h>

#include "platform/os/detail/held_folder.hpp"
#include "platform/os/win32/file_io.hpp"
#include "platform/os/win32/held_path.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::UniqueHandle;

namespace {

OsError last_os_error() { return os_error(static_cast<int>(::GetLastError())); }

class WinHeldFolder final : public HeldFolder::Impl {
 public:
  WinHeldFolder(std::filesystem::path path, UniqueHandle handle) : Impl(std::move(path)), handle_(std::move(handle)) {}
  bool held() const override { return handle_.valid(); }
  void release() override { handle_.reset(); }

  Result<void, OsError> clear() const override {
    // Removed by path, so the path must stay this folder's meanwhile: every
    // folder above it is held too (the folder itself is, by our handle).
    auto chain = win32::HeldChain::hold(handle_.get());
    if (!chain) return OsError{0, chain.error().message};
    return win32::remove_children(std::filesystem::path(chain->path()));
  }

 private:
  UniqueHandle handle_;
};

}  // namespace

Result<HeldFolder, OsError> HeldFolder::make_or_reuse(const std::filesystem::path& path) {
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_os_error();
  return open_own(path);
}

Result<HeldFolder, OsError> HeldFolder::open_own(const std::filesystem::path& path) {
  UniqueHandle handle = win32::open_folder_held(path.native(), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY);
  if (!handle.valid()) return last_os_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return last_os_error();
  // A junction or link, even to a folder of ours, is not taken: what it
  // names can change; nor is a folder someone else made.
  const bool real_folder =
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!real_folder || !win32::owned_by_this_user(handle.get())) return os_error(ERROR_ALREADY_EXISTS);
  return HeldFolder(std::make_unique<WinHeldFolder>(path, std::move(handle)));
}

}  // namespace os
