#include "platform/os/held_file.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/os/files.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::path_text;
using win32::UniqueHandle;

class HeldFile::Impl {
 public:
  Impl(std::filesystem::path path, UniqueHandle handle) : path_(std::move(path)), handle_(std::move(handle)) {}
  std::filesystem::path path_;
  UniqueHandle handle_;
};

HeldFile::HeldFile() = default;
HeldFile::HeldFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFile::~HeldFile() = default;
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;

Result<HeldFile> HeldFile::open(const std::filesystem::path& path) {
  // Sharing for reading only: no one can open it to write, nor rename or
  // delete it, while this handle is open.
  UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return fail(path_text(path) + ": " + last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(path_text(path) + ": " + last_error_text());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(path_text(path) + ": is a link");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(path_text(path) + ": not a regular file");
  return HeldFile(std::make_unique<Impl>(path, std::move(handle)));
}

bool HeldFile::held() const { return impl_ && impl_->handle_.valid(); }

const std::filesystem::path& HeldFile::path() const {
  static const std::filesystem::path none;
  return impl_ ? impl_->path_ : none;
}

void HeldFile::release() {
  if (impl_) impl_->handle_.reset();
}

Result<std::string> HeldFile::read_all() const {
  if (!held()) return fail("no file is held");
  const HANDLE h = impl_->handle_.get();
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return fail(path_text(path()) + ": " + last_error_text());
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) return fail(path_text(path()) + ": " + last_error_text());
    if (n == 0) return out;
    out.append(chunk, n);
  }
}

Result<std::string> HeldFile::sha256_hex() const {
  if (!held()) return fail("no file is held");
  const HANDLE h = impl_->handle_.get();
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return fail(path_text(path()) + ": " + last_error_text());
  // Small enough to stay in the cache between the read and the hash.
  constexpr DWORD PIECE = 256 * 1024;
  auto chunk = std::make_unique<char[]>(PIECE);
  Sha256 hash;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk.get(), PIECE, &n, nullptr)) return fail(path_text(path()) + ": " + last_error_text());
    if (n == 0) return hash.hex();
    hash.update(std::string_view(chunk.get(), n));
  }
}

Result<bool> HeldFile::has_content(std::string_view bytes) const {
  if (!held()) return fail("no file is held");
  const HANDLE h = impl_->handle_.get();
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return fail(path_text(path()) + ": " + last_error_text());
  char chunk[64 * 1024];
  std::size_t at = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) return fail(path_text(path()) + ": " + last_error_text());
    if (n == 0) return at == bytes.size();
    if (at + n > bytes.size() || std::memcmp(chunk, bytes.data() + at, n) != 0) return false;
    at += n;
  }
}

Status HeldFile::start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const {
  if (!held()) return fail("no file is held");
  const std::wstring application = path().native();
  std::wstring command_line = win32::command_line(application, args);
  const std::wstring folder = working_dir.native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Out of our job, if we are in one, so that closing it does not end the
  // program; a job that forbids this leaves it in.
  DWORD flags = CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP;
  BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                  folder.c_str(), &startup, &info);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                               folder.c_str(), &startup, &info);
  }
  if (!started) return fail("cannot start " + path_text(path()) + ": " + last_error_text());
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace os
