#include "platform/updater/private_file.hpp"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/os/files.hpp"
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

}  // namespace

os::Result<std::filesystem::path> write_private_file(const std::filesystem::path& parent,
                                                     std::string_view file_name, std::string_view bytes) {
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
  Handle out{::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (out.h == INVALID_HANDLE_VALUE) return os::fail("could not create the installer file " + text(file) + ": " + os::last_error_text());
  std::string_view left = bytes;
  while (!left.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 30));
    if (!::WriteFile(out.h, left.data(), chunk, &written, nullptr)) {
      std::string why = os::last_error_text();
      ::CloseHandle(out.h);
      out.h = nullptr;
      ::DeleteFileW(file.c_str());
      return os::fail("could not write the installer file: " + why);
    }
    left.remove_prefix(written);
  }
  if (!::FlushFileBuffers(out.h)) {
    std::string why = os::last_error_text();
    ::CloseHandle(out.h);
    out.h = nullptr;
    ::DeleteFileW(file.c_str());
    return os::fail("could not write the installer file: " + why);
  }
  return file;
}

}  // namespace updater
