/*
 * Pins files and folders with open handles, so that a path keeps naming the same thing while it is
 * used, and compares files by identity as well as by name. HeldChain::hold takes a file's final
 * path, opens the folders above it without delete sharing, then checks that nothing moved in
 * between; its caller must keep the chain alive while relying on the path. Once a process is
 * created, admit_image compares its image with the held file and ends it on a mismatch. Separate
 * queries read the owner of an object and the process's elevation.
 */
#include "platform/os/win32/held_path.hpp"

#include <windows.h>
#include <aclapi.h>

#include <cstring>

#include "platform/os/files.hpp"

namespace os::win32 {

namespace {

constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
// This also begins with LONG_PREFIX, so it has to be tested first.
constexpr std::wstring_view UNC_PREFIX = L"\\\\?\\UNC\\";

bool starts_with(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Where the volume's root ends in a final path: after "\\?\C:\" or after
// "\\?\UNC\host\share\"; 0 when the form is another.
std::size_t root_length(const std::wstring& final) {
  // For \\?\UNC\host\share\dir the host ends at index 12 and the share at 18, so the result is 19,
  // where dir begins.
  if (starts_with(final, UNC_PREFIX)) {
    const std::size_t host_end = final.find(L'\\', UNC_PREFIX.size());
    if (host_end == std::wstring::npos) return 0;
    const std::size_t share_end = final.find(L'\\', host_end + 1);
    return share_end == std::wstring::npos ? 0 : share_end + 1;
  }
  if (starts_with(final, LONG_PREFIX) && final.size() > LONG_PREFIX.size() + 2 &&
      final[LONG_PREFIX.size() + 1] == L':' && final[LONG_PREFIX.size() + 2] == L'\\') {
    // For \\?\C:\dir this is 4 + 3 = 7, the index where dir begins.
    return LONG_PREFIX.size() + 3;
  }
  return 0;
}

// An id is unique only within its volume, so a comparison needs both fields.
struct FileId {
  ULONGLONG volume = 0;
  FILE_ID_128 id{};
};

std::optional<FileId> file_id(HANDLE h) {
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) return FileId{info.VolumeSerialNumber, info.FileId};
  // Systems and file systems without 128-bit ids.
  BY_HANDLE_FILE_INFORMATION basic{};
  if (!::GetFileInformationByHandle(h, &basic)) return std::nullopt;
  FileId out;
  out.volume = basic.dwVolumeSerialNumber;
  // The two 32-bit halves make one 64-bit index. It fills the first 8 bytes of the id and the
  // other 8 stay zero, so same_file can compare all 16 bytes in either case.
  const ULONGLONG index = (static_cast<ULONGLONG>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
  static_assert(sizeof index <= sizeof out.id.Identifier);
  std::memcpy(out.id.Identifier, &index, sizeof index);
  return out;
}

std::string failure(const std::wstring& path, DWORD code) { return narrow(path) + ": " + error_text(static_cast<int>(code)); }

}  // namespace

bool same_path(std::wstring_view a, std::wstring_view b) {
  // Ordinal and ignoring case, so the result does not depend on the user's locale.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::optional<std::wstring> final_path(HANDLE handle) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    // Here n is the size needed. The loop asks again instead of assuming success, since the path
    // may have grown meanwhile.
    out.resize(n + 1);
  }
}

// Turns \\?\C:\a.exe into C:\a.exe and \\?\UNC\host\share\a.exe into \\host\share\a.exe; a path of
// another form comes back unchanged.
std::wstring plain_path(const std::wstring& final) {
  std::wstring plain = final;
  if (starts_with(final, UNC_PREFIX)) plain = L"\\\\" + final.substr(UNC_PREFIX.size());
  else if (root_length(final) == LONG_PREFIX.size() + 3) plain = final.substr(LONG_PREFIX.size());
  // Beyond the classic limit only the long form can be started.
  return plain.size() < MAX_PATH ? plain : final;
}

// Backup semantics let CreateFileW open a folder at all. A link is opened itself, not its target,
// so that callers can recognise and refuse it. On failure the handle is invalid and callers read
// the last error at once.
UniqueHandle open_folder_held(const std::wstring& path, DWORD access) {
  // No delete sharing: renaming or deleting it needs a handle with delete
  // access, which cannot be opened while this one lives.
  return UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Result<HeldChain> HeldChain::hold(HANDLE file) {
  auto final = final_path(file);
  if (!final) return fail("cannot tell where the file is: " + last_error_text());
  HeldChain chain;
  const std::size_t root = root_length(*final);
  // An unknown form of path holds nothing above; the image check still runs.
  for (std::size_t at = final->find(L'\\', root); root != 0 && at != std::wstring::npos;
       at = final->find(L'\\', at + 1)) {
    // For \\?\C:\a\b\x.exe this gives \\?\C:\a and then \\?\C:\a\b. The root is not opened, and
    // the file's own name has no backslash after it to match.
    const std::wstring folder = final->substr(0, at);
    UniqueHandle held = open_folder_held(folder);
    if (!held.valid()) return fail("cannot hold " + failure(folder, ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    // A final path has its links resolved, so a link found here took the folder's place
    // afterwards.
    if (!::GetFileInformationByHandle(held.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return fail(narrow(folder) + " changed while it was being held");
    }
    chain.folders_.push_back(std::move(held));
  }
  // Each folder was opened by its path one after the other; only when every
  // one is where it was, with all of them held, is the whole path fixed.
  auto again = final_path(file);
  bool same = again && same_path(*again, *final);
  for (std::size_t i = 0, at = final->find(L'\\', root); same && i < chain.folders_.size();
       ++i, at = final->find(L'\\', at + 1)) {
    const auto folder_at = final_path(chain.folders_[i].get());
    // Folder i was opened at the i-th backslash after the root, so repeating the same walk gives
    // the path it must still have.
    same = folder_at && same_path(*folder_at, std::wstring_view(*final).substr(0, at));
  }
  if (!same) return fail(narrow(*final) + " moved while its folders were being held");
  chain.path_ = plain_path(*final);
  return chain;
}

bool same_file(HANDLE a, HANDLE b) {
  const auto x = file_id(a), y = file_id(b);
  // An identity that cannot be read makes the result false, so a failed query does not pass as a
  // match.
  return x && y && x->volume == y->volume && std::memcmp(&x->id, &y->id, sizeof x->id) == 0;
}

Status check_image(HANDLE process, HANDLE file) {
  // Room for the longest path Windows supports, 32767 characters and a terminator. size goes in as
  // the capacity and comes back as the length.
  std::wstring name(32768, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  if (!::QueryFullProcessImageNameW(process, 0, name.data(), &size))
    return fail("cannot tell which program started: " + last_error_text());
  name.resize(size);
  UniqueHandle image(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!image.valid()) return fail("cannot look at the program that started: " + failure(name, ::GetLastError()));
  if (!same_file(image.get(), file)) return fail("the program that started is not the file that was checked");
  return {};
}

// Call this while the process is still suspended, as start_detached does, so that a rejected
// program ends before its code runs. The wait, at most 5 seconds, gives it time to be gone before
// the caller gets the error.
Status admit_image(HANDLE process, HANDLE file) {
  auto checked = check_image(process, file);
  if (!checked) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
  }
  return checked;
}

bool owned_by_this_user(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // owner points into the descriptor, so the descriptor is freed only on leaving the function,
  // whichever return is taken.
  struct Free {
    PSECURITY_DESCRIPTOR d;
    ~Free() { ::LocalFree(d); }
  } free_descriptor{descriptor};
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  // The first query has no buffer and only yields the size. The returned SID points into buffer,
  // so each kind gets its own, declared outside the loop that compares them.
  auto token_sid = [&](TOKEN_INFORMATION_CLASS kind, std::string& buffer) -> PSID {
    DWORD n = 0;
    ::GetTokenInformation(token.get(), kind, nullptr, 0, &n);
    buffer.assign(n, '\0');
    if (n == 0 || !::GetTokenInformation(token.get(), kind, buffer.data(), n, &n)) return nullptr;
    return kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  };
  std::string user_buffer, owner_buffer;
  // Both are tried because new objects get the token's default owner, which for an elevated
  // administrator can be the Administrators group instead of the user.
  for (PSID mine : {token_sid(TokenUser, user_buffer), token_sid(TokenOwner, owner_buffer)}) {
    if (owner && mine && ::EqualSid(owner, mine)) return true;
  }
  return false;
}

// A token that cannot be opened or queried reads as not elevated.
bool running_elevated() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD n = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &n) &&
         elevation.TokenIsElevated != 0;
}

}  // namespace os::win32
