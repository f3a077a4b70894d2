#include "platform/os/held_file.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/os/detail/held_file.hpp"
#include "platform/os/files.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/held_path.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::path_text;
using win32::UniqueHandle;

namespace {

class WinHeldFile final : public HeldFile::Impl {
 public:
  WinHeldFile(std::filesystem::path path, UniqueHandle handle, UniqueHandle folder)
      : Impl(std::move(path)), handle_(std::move(handle)), folder_(std::move(folder)) {}

  bool held() const override { return handle_.valid(); }
  void release() override {
    handle_.reset();
    folder_.reset();
  }
  std::intptr_t native() const override { return reinterpret_cast<std::intptr_t>(handle_.get()); }
  std::filesystem::path current_path() const override {
    auto now = win32::final_path(handle_.get());
    return now ? std::filesystem::path(win32::plain_path(*now)) : path();
  }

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
  UniqueHandle folder_;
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
  // The folder too, so that it cannot be moved away with the file and
  // replaced by another of the same name. It must be the file's own folder:
  // it is opened by its name, which may have changed since the file's open.
  const std::filesystem::path parent = path.parent_path();
  UniqueHandle folder = win32::open_folder_held(parent.native());
  if (!folder.valid()) return fail(path_text(parent) + ": " + last_error_text());
  const auto file_at = win32::final_path(handle.get());
  const auto folder_at = win32::final_path(folder.get());
  if (!file_at || !folder_at || !win32::same_path(*file_at, *folder_at + L"\\" + path.filename().native()))
    return fail(path_text(path) + ": moved while it was being opened");
  return HeldFile(std::make_unique<WinHeldFile>(path, std::move(handle), std::move(folder)));
}

Status WinHeldFile::start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const {
  auto chain = win32::HeldChain::hold(handle_.get());
  if (!chain) return fail("cannot start " + path_text(path()) + ": " + chain.error().message);
  const std::wstring& application = chain->path();
  std::wstring command_line = win32::command_line(application, args);
  const std::wstring folder = working_dir.native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Out of our job, if we are in one, so that closing it does not end the
  // program; a job that forbids this leaves it in. Suspended until its image
  // is known to be the held file.
  DWORD flags = CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                  folder.c_str(), &startup, &info);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                               folder.c_str(), &startup, &info);
  }
  if (!started) return fail("cannot start " + path_text(path()) + ": " + last_error_text());
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (auto admitted = win32::admit_image(process.get(), handle_.get()); !admitted)
    return fail("cannot start " + path_text(path()) + ": " + admitted.error().message);
  ::ResumeThread(thread.get());
  return {};
}

}  // namespace os
