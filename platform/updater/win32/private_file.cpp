#include "platform/updater/private_file.hpp"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/file_io.hpp"
#include "platform/os/files.hpp"
#include "platform/os/held_folder.hpp"
#include "platform/os/random.hpp"

namespace updater {
namespace {

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// "D:P…": a protected list (nothing inherited from the parent folder) in which
// only this user may write; the system and administrators may read and run.
std::optional<std::wstring> private_sddl() {
  Handle token{nullptr};
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token.h)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return std::nullopt;
  std::wstring user(sid);
  ::LocalFree(sid);
  return L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FRFX;;;SY)(A;OICI;FRFX;;;BA)";
}

std::string text(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

struct Entry {
  std::wstring name;
  DWORD attributes;
  FILETIME written;
};

std::optional<std::vector<Entry>> entries(const std::filesystem::path& folder) {
  std::vector<Entry> out;
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;
    return std::nullopt;
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") out.push_back({found.cFileName, found.dwFileAttributes, found.ftLastWriteTime});
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return out;
}

// Whole seconds since a file time, or 0 for one in the future.
std::uint64_t seconds_since(const FILETIME& time) {
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  const auto value = [](const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  const std::uint64_t now = value(now_time), then = value(time);
  return now > then ? (now - then) / 10'000'000 : 0;
}

}  // namespace

void PrivateFile::remove() {
  if (folder_.empty()) return;
  if (lock_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(lock_, -1)));
  // A running installer keeps its file, and so the folder, for a later check.
  ::DeleteFileW(file_.c_str());
  ::RemoveDirectoryW(folder_.c_str());
  folder_.clear();
}

os::Result<PrivateFile> write_private_file(const std::filesystem::path& parent, std::string_view file_name,
                                           std::string_view bytes) {
  if (file_name.empty() || file_name.find_first_of("/\\:") != std::string_view::npos || file_name == "." ||
      file_name == "..")
    return os::fail("the installer file name is not a plain file name");
  auto sddl = private_sddl();
  if (!sddl) return os::fail("could not describe a private folder: " + os::last_error_text());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return os::fail("could not describe a private folder: " + os::last_error_text());
  struct Free {
    PSECURITY_DESCRIPTOR d;
    ~Free() { ::LocalFree(d); }
  } free_descriptor{descriptor};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

  // A new name each time; CreateDirectoryW fails on anything already there,
  // a link included, so the folder is ours and fresh.
  std::filesystem::path folder;
  for (int attempt = 0;; ++attempt) {
    folder = parent / ("update-" + os::random_hex(8));
    if (::CreateDirectoryW(folder.c_str(), &attributes)) break;
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 8)
      return os::fail("could not create a folder for the installer: " + os::last_error_text());
  }
  const std::filesystem::path file = folder / std::string(file_name);
  // From here the record removes what was made, whatever goes wrong.
  PrivateFile staged(folder, file, -1);
  Handle out{::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (out.h == INVALID_HANDLE_VALUE) return os::fail("could not create the installer file " + text(file) + ": " + os::last_error_text());
  std::string_view left = bytes;
  while (!left.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 30));
    if (!::WriteFile(out.h, left.data(), chunk, &written, nullptr)) {
      std::string why = os::last_error_text();
      ::CloseHandle(std::exchange(out.h, nullptr));
      return os::fail("could not write the installer file: " + why);
    }
    left.remove_prefix(written);
  }
  if (!::FlushFileBuffers(out.h)) {
    std::string why = os::last_error_text();
    ::CloseHandle(std::exchange(out.h, nullptr));
    return os::fail("could not write the installer file: " + why);
  }
  ::CloseHandle(std::exchange(out.h, nullptr));
  // Kept open while the record lives, deletion shared with no one, so that a
  // check in another process cannot take it for a leftover.
  const HANDLE kept = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (kept == INVALID_HANDLE_VALUE) return os::fail("could not reopen the installer file: " + os::last_error_text());
  staged.lock_ = reinterpret_cast<std::intptr_t>(kept);
  return staged;
}

void remove_stale_private_files(const std::filesystem::path& parent, std::string_view file_name) {
  const auto found = entries(parent);
  if (!found) return;
  const std::wstring wanted = std::filesystem::path(std::string(file_name)).native();
  for (const auto& entry : *found) {
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::filesystem::path folder = parent / entry.name;
    if (!is_private_folder_name(text(entry.name))) continue;
    // Ours: a real folder of this user, holding nothing but the installer.
    auto held = os::HeldFolder::open_own(folder);
    if (!held) continue;
    const auto inside = entries(folder);
    if (!inside || inside->size() > 1) continue;
    if (inside->empty() && seconds_since(entry.written) < 60) continue;
    if (!inside->empty() && (!same_name((*inside)[0].name, wanted) || ((*inside)[0].attributes & FILE_ATTRIBUTE_DIRECTORY)))
      continue;
    held->release();
    // A file still in use (an installer running from it) cannot go: it stays
    // for the next check.
    (void)os::remove_all(folder);
  }
}

}  // namespace updater
