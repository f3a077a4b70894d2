// Keeping a path bound to one file while a program is started from it (not
// part of the interface). A program can only be started by its path, and a
// path can be made to name another file by renaming any folder on it; these
// helpers hold every folder on the way against that, and check afterwards
// that the new process runs the held file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/os/result.hpp"
#include "platform/os/win32/win.hpp"

namespace os::win32 {

// Where the handle's file or folder is now, links resolved ("\\?\C:\…").
std::optional<std::wstring> final_path(HANDLE handle);
// Paths compared as Windows names are: ignoring case.
bool same_path(std::wstring_view a, std::wstring_view b);
// "\\?\C:\a" as "C:\a" and "\\?\UNC\host\share" as "\\host\share" (programs
// such as installers cope badly with the long form); anything else unchanged.
std::wstring plain_path(const std::wstring& final);

// A folder opened so that nobody may rename or delete it while the handle
// lives; a link or other reparse point is opened itself, not followed.
UniqueHandle open_folder_held(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES);

// Every folder above a file, from the volume's root down, held against
// renames and deletes. While it lives the file's path names that file.
class HeldChain {
 public:
  // Fails when a folder on the way cannot be held, or when the path changed
  // while they were being held.
  static Result<HeldChain> hold(HANDLE file);
  const std::wstring& path() const { return path_; }  // the file's plain path

 private:
  std::wstring path_;
  std::vector<UniqueHandle> folders_;
};

// Whether two handles are of the same file (volume and file id).
bool same_file(HANDLE a, HANDLE b);
// Whether the new process's program is `file`: the file its image was
// loaded from, looked up by the process's own image name, must be it.
Status check_image(HANDLE process, HANDLE file);
// After a start with CREATE_SUSPENDED: ends the new process at once, before
// it ran, unless its program is `file`.
Status admit_image(HANDLE process, HANDLE file);
// Whether this user (or the token's default owner, which an elevated run
// gives to what it makes) owns the object.
bool owned_by_this_user(HANDLE handle);
// Whether this process runs with its full administrator rights.
bool running_elevated();

}  // namespace os::win32
