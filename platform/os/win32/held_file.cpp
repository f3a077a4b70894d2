#include "platform/os/held_file.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/os/detail/held_file.hpp"
#include "platform/os/files.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::path_text;
using win32::UniqueHandle;

namespace {

class WinHeldFile final : public HeldFile::Impl {
 public:
  WinHeldFile(std::filesystem::path path, UniqueHandle handle) : Impl(std::move(path)), handle_(std::move(handle)) {}

  bool held() const override { return handle_.valid(); }
  void release() override { handle_.reset(); }

  Status read_chunks(const std::function<bool(std::string_view)>& take) const override {
    const HANDLE h = handle_.get();
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return fail(path_text(path()) + ": " + last_error_text());
    char chunk[64 * 1024];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) return fail(path_text(path()) + ": " + last_error_text());
      if (n == 0 || !take(std::string_view(chunk, n))) return {};
    }
  }

  Status start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const override;

 private:
  UniqueHandle handle_;
};

}  // namespace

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
  return HeldFile(std::make_unique<WinHeldFile>(path, std::move(handle)));
}

Status WinHeldFile::start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const {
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
