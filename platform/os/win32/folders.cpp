/*
 * Finds the data folders, the program's own location, the system programs folder and the temporary
 * folder. app_folders composes paths without creating the application's folders, so whoever writes
 * there has to make them first. A location the system cannot supply ends in die, while a resource
 * override that is unset, empty or no folder is passed over and the executable's folder is used.
 */
#include "platform/os/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/result.hpp"
#include "platform/os/win32/win.hpp"

namespace fs = std::filesystem;

namespace os {
namespace {

fs::path known_folder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    // SHGetKnownFolderPath leaves the buffer to the caller to free even when it fails.
    if (path != nullptr) ::CoTaskMemFree(path);
    die(std::string("the ") + what + " folder is not known: " + error_text(static_cast<int>(hr)));
  }
  fs::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

bool is_folder(const fs::path& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Without its trailing separator, unless it is a root ("C:\").
fs::path without_trailing_separator(std::wstring p) {
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return fs::path(p);
}

}  // namespace

AppFolders app_folders(std::string_view identifier, std::string_view resource_override_var) {
  // The identifier becomes a single component below the user's data folders, so separators, a
  // drive colon and the dot names, which would lead elsewhere, are refused.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of("/\\:*?\"<>|") != std::string_view::npos) {
    die("app_folders: not a folder name: " + std::string(identifier));
  }
  const std::wstring name = win32::widen(identifier);
  AppFolders folders;
  folders.local_data = known_folder(FOLDERID_LocalAppData, "local application data") / name;
  folders.roaming_data = known_folder(FOLDERID_RoamingAppData, "roaming application data") / name;
  folders.resource = executable_path().parent_path();
  if (!resource_override_var.empty()) {
    if (auto value = get_env(std::string(resource_override_var)); value && !value->empty()) {
      const fs::path p(win32::widen(*value));
      // Made absolute now, so that a later change of the current directory does not move it;
      // C:\app\..\res becomes C:\res.
      if (is_folder(p)) folders.resource = fs::absolute(p).lexically_normal();
    }
  }
  return folders;
}

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) die("cannot find the program's own path: " + last_error_text());
    // A path that does not fit is cut short and n equals the buffer size, so equality means
    // another try: 260, 520, 1040 characters.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

fs::path system_programs_dir() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // For a buffer that is too small the call returns the size needed, so a larger n means there is
  // no path in it.
  if (n == 0 || n > MAX_PATH) die("the system folder is not known: " + last_error_text());
  return fs::path(std::wstring(buffer, n));
}

fs::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) die("the temporary folder is not known: " + last_error_text());
  return without_trailing_separator(std::wstring(buffer, n));
}

// The user's temporary folder is already private to the user on Windows.
fs::path runtime_dir() { return temp_dir(); }

}  // namespace os
