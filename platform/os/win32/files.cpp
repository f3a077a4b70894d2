/*
 * Reads, replaces and removes whole files, makes folders and reports free space, returning most
 * failures as the path followed by the system's message. A replacement is written to a temporary
 * file, flushed and closed before a move puts it over the target, so the target is not touched
 * until the new content is complete. Missing folders are made first, through create_directories.
 * No state is kept between calls.
 */
#include "platform/os/files.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/os/random.hpp"
#include "platform/os/win32/win.hpp"

namespace os {
namespace {

using win32::path_text;
using win32::UniqueHandle;

// Takes the code as a parameter, so that building the path's text cannot change the last error
// before it is read.
Error path_error(const std::filesystem::path& path, DWORD code) {
  return fail(path_text(path) + ": " + error_text(static_cast<int>(code)));
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// 0, or the error of the failed write.
DWORD write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB; 2.5 GiB
    // needs at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return ::GetLastError();
    data.remove_prefix(written);
  }
  return 0;
}

}  // namespace

std::string system_text(int code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address through the buffer argument, hence the
  // cast and the LocalFree below. Placeholders such as %1 stay as they are, because no values are
  // supplied for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = win32::narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Printed unsigned, so the code -2147467259 reads 2147500037.
  if (text.empty()) return "Unknown error " + std::to_string(static_cast<DWORD>(code));
  return text;
}

std::string last_error_text() { return error_text(static_cast<int>(::GetLastError())); }

Result<std::string> read_file(const std::filesystem::path& path) {
  // Sharing everything, so that a reader never stops a writer's replace.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return path_error(path, ::GetLastError());
  std::string data;
  LARGE_INTEGER size{};
  // Only a hint that saves regrowing: the loop reads until no bytes come back, so a failed size
  // query or a growing file does no harm.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return path_error(path, ::GetLastError());
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  if (path.filename().empty()) return fail(path_text(path) + ": not a file name");
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = L".";
  if (auto made = os::create_directories(folder); !made) return made;

  // A temporary beside the target, so that the move stays within one volume
  // and an interrupted write leaves the target untouched.
  const std::filesystem::path temp = folder / (L"." + path.filename().native() + L".tmp-" +
                                               win32::widen(random_hex(8)));
  // CREATE_NEW fails if the name is taken, so no existing file is overwritten; share mode 0 keeps
  // others from opening the unfinished file.
  UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return path_error(temp, ::GetLastError());

  // The handle is closed first, because a file opened without delete sharing cannot be deleted
  // while it is open. The code was read by the caller, before these calls could change the last
  // error.
  auto abandon = [&](DWORD code) {
    file.reset();
    ::DeleteFileW(temp.c_str());
    return path_error(path, code);
  };
  if (const DWORD code = write_all(file.get(), data); code != 0) return abandon(code);
  if (!::FlushFileBuffers(file.get())) return abandon(::GetLastError());
  // Closed before the move, which the open handle would block.
  file.reset();
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return path_error(path, code);
  }
  return {};
}

Status create_directories(const std::filesystem::path& path) {
  if (path.empty()) return fail("no folder given");
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return path_error(path, ERROR_DIRECTORY);
  }
  // Parents come first: for C:\a\b\c with only C:\a present, the recursion makes b and then this
  // call makes c. A root is its own parent, which the comparison with path catches to end the
  // recursion.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = os::create_directories(parent); !made) return made;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    // Another process may have made it in the meantime.
    if (code == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
    // Something other than a folder has the name; ERROR_DIRECTORY tells the caller that.
    return path_error(path, code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
  }
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) {
    const DWORD code = ::GetLastError();
    // A file that is already gone counts as removed.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return path_error(path, code);
  }
  return {};
}

bool is_regular_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

Result<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return path_error(path, ::GetLastError());
  // The call wants a folder; a file stands for the folder that holds it.
  std::wstring folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? path.native() : path.parent_path().native();
  if (folder.empty()) folder = L".";
  if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  // This is what the calling user may still use; with disk quotas it can be less than the volume's
  // free total.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return path_error(path, ::GetLastError());
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace os
