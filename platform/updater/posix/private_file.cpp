/*
 * Creates, fills and removes the folder that holds one installer file. write_private_file takes an
 * exclusive lock on the new folder and hands the open descriptor to a PrivateFile, whose remove()
 * deletes the file and folder. remove_stale_private_files tries the same lock on folders left by
 * earlier runs, so a folder still held by a live process is passed over.
 */
#include "platform/updater/private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/files.hpp"
#include "platform/os/posix/fd.hpp"
#include "platform/os/posix/file_io.hpp"

namespace updater {

using os::posix::UniqueFd;

void PrivateFile::remove() {
  if (folder_.empty()) return;
  // The file is deleted through the locked descriptor before that is closed, so a check elsewhere
  // cannot take over the folder in between.
  if (lock_ >= 0) {
    ::unlinkat(static_cast<int>(lock_), file_.filename().c_str(), 0);
    ::close(static_cast<int>(std::exchange(lock_, -1)));
  }
  ::rmdir(folder_.c_str());
  folder_.clear();
}

os::Result<PrivateFile> write_private_file(const std::filesystem::path& parent, std::string_view file_name,
                                           std::string_view bytes) {
  // A name with a slash, or one of the dot names, would lead out of the new folder.
  if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." || file_name == "..")
    return os::fail("the installer file name is not a plain file name");
  // mkdtemp overwrites the six X characters in place, so the file path can only be built
  // afterwards.
  std::string folder = (parent / "update-XXXXXX").string();
  if (!mkdtemp(folder.data()))  // mode 0700
    return os::fail("could not create a folder for the installer: " + os::last_error_text());
  const std::filesystem::path file = std::filesystem::path(folder) / std::string(file_name);
  // Locked from the start: a check in another process leaves it alone.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid() || ::flock(dir.get(), LOCK_EX) != 0) {
    // Taken before rmdir, which may change errno.
    std::string why = os::last_error_text();
    ::rmdir(folder.c_str());
    return os::fail("could not create a folder for the installer: " + why);
  }
  // From here the record removes what was made, whatever goes wrong.
  PrivateFile staged(folder, file, dir.release());
  UniqueFd fd(::openat(static_cast<int>(staged.lock_), file.filename().c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!fd.valid()) return os::fail("could not create the installer file: " + os::last_error_text());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may accept only part of the bytes, so the loop continues from where it stopped. A signal
  // only repeats the call, while a result of 0 counts as a failure and cannot loop forever.
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os::fail("could not write the installer file: " + os::last_error_text());
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return os::fail("could not write the installer file: " + os::last_error_text());
  // Closed by hand so that a late write error is reported, and because Linux refuses to run a file
  // that is still open for writing.
  if (::close(fd.release()) != 0) return os::fail("could not write the installer file: " + os::last_error_text());
  return staged;
}

void remove_stale_private_files(const std::filesystem::path& parent, std::string_view file_name) {
  UniqueFd top(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return;
  const auto names = os::posix::names_in(top.get());
  if (!names) return;
  for (const auto& name : *names) {
    if (!is_private_folder_name(name)) continue;
    UniqueFd folder(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0) continue;
    // Ours: this user's, private as mkdtemp makes it, and locked by no one.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) continue;
    // Does not wait: a held lock means the folder is in use. Once taken, the lock lasts until
    // `folder` closes at the end of this round.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const auto inside = os::posix::names_in(folder.get());
    if (!inside || inside->size() > 1) continue;
    // Covers the moment between mkdtemp and flock, when a new folder is empty and not yet locked.
    // One changed 20 seconds ago stays; at 60 it may go.
    if (inside->empty() && std::time(nullptr) - st.st_mtime < 60) continue;
    if (!inside->empty()) {
      struct stat file {};
      const std::string& only = (*inside)[0];
      // The entry is examined without following links, so a symbolic link of the right name is not
      // a regular file and stays.
      if (only != file_name || ::fstatat(folder.get(), only.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(file.st_mode)) {
        continue;
      }
      if (::unlinkat(folder.get(), only.c_str(), 0) != 0) continue;
    }
    ::unlinkat(top.get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace updater
