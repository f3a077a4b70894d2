#include "platform/os/file_io.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/os/win32/file_io.hpp"
#include "platform/os/win32/win.hpp"

namespace os {

using win32::UniqueHandle;

namespace {

OsError last_os_error() { return os_error(static_cast<int>(::GetLastError())); }

// From the current position to the end, into one buffer of the file's size;
// a file that grows meanwhile is read on.
Result<std::string, OsError> read_rest(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return last_os_error();
  // One buffer of the file's size and a byte, so that the read meeting its
  // end does not first grow (and copy) it; a file that grows meanwhile is read on.
  std::string data(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + 64 * 1024);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file, data.data() + got, chunk, &n, nullptr)) return last_os_error();
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<void, OsError> make_directories(const std::filesystem::path& path) {
  if (path.empty()) return os_error(ERROR_PATH_NOT_FOUND);
  if (is_folder(path)) return {};
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = make_directories(parent); !made) return made;
  }
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD code = ::GetLastError();
  // Made by someone else meanwhile; a file of that name is no folder.
  if (code == ERROR_ALREADY_EXISTS) {
    if (is_folder(path)) return {};
    return os_error(ERROR_DIRECTORY);
  }
  return os_error(static_cast<int>(code));
}

Result<void, OsError> make_new_directory(const std::filesystem::path& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  return last_os_error();
}

Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view data) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_os_error();
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr)) return last_os_error();
    if (written == 0) return OsError{0, "failed to write whole buffer"};
    data.remove_prefix(written);
  }
  if (!::CloseHandle(file.release())) return last_os_error();
  return {};
}

Result<std::string, OsError> read_whole_file(const std::filesystem::path& path) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_os_error();
  return read_rest(file.get());
}

Result<void, OsError> remove_all(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return os_error(static_cast<int>(code));
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or link to a folder is removed as an empty folder would be:
  // the link goes, what it points to stays.
  if (!folder) return ::DeleteFileW(path.c_str()) ? Result<void, OsError>{} : last_os_error();
  Result<void, OsError> first{};
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) first = win32::remove_children(path);
  if (!::RemoveDirectoryW(path.c_str()) && first) return last_os_error();
  return first;
}

namespace win32 {

Result<void, OsError> remove_children(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NO_MORE_FILES) return {};
    return os_error(static_cast<int>(code));
  }
  Result<void, OsError> first{};
  do {
    const std::wstring_view name(entry.cFileName);
    if (name == L"." || name == L"..") continue;
    auto removed = os::remove_all(folder / entry.cFileName);
    if (!removed && first) first = removed;
  } while (::FindNextFileW(find, &entry));
  // The loop ends on the last entry, or on a listing that broke off.
  const DWORD ended = ::GetLastError();
  ::FindClose(find);
  if (ended != ERROR_NO_MORE_FILES && first) first = os_error(static_cast<int>(ended));
  return first;
}

}  // namespace win32


}  // namespace os

