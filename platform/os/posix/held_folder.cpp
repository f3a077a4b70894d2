/*
 * Keeps a folder open by descriptor and can empty it without going back through its path.
 * make_or_reuse() creates the folder if need be and then relies on open_own() for every check, so
 * a new folder and an existing one are treated alike. clear() removes the contents and leaves the
 * folder itself.
 */
#include "platform/os/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/detail/held_folder.hpp"
#include "platform/os/posix/fd.hpp"
#include "platform/os/posix/file_io.hpp"

namespace os {

using posix::UniqueFd;

namespace {

// Everything below the folder, each entry reached from its own folder's
// descriptor, so that no path, and no link on one, is ever followed.
Result<void, OsError> clear_at(int folder) {
  auto names = posix::names_in(folder);
  if (!names) return names.error();
  Result<void, OsError> first{};
  auto note = [&first](int code) {
    if (first) first = os_error(code);
  };
  // A failure does not stop the loop: the rest is still removed and the first error is returned.
  // ENOENT is no error, since an entry that has already gone is what was wanted.
  for (const auto& name : *names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) {
        note(errno);
        continue;
      }
      // The inner error is kept before the removal below: if a file inside gave EACCES, the folder
      // then gives ENOTEMPTY, but EACCES is what gets reported.
      if (auto inner = clear_at(sub.get()); !inner && first) first = inner;
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(errno);
    } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      note(errno);
    }
  }
  return first;
}

class FdHeldFolder final : public HeldFolder::Impl {
 public:
  FdHeldFolder(std::filesystem::path path, UniqueFd fd) : Impl(std::move(path)), fd_(std::move(fd)) {}
  bool held() const override { return fd_.valid(); }
  void release() override { fd_.reset(); }
  Result<void, OsError> clear() const override { return clear_at(fd_.get()); }

 private:
  UniqueFd fd_;
};

}  // namespace

Result<HeldFolder, OsError> HeldFolder::make_or_reuse(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  return open_own(path);
}

Result<HeldFolder, OsError> HeldFolder::open_own(const std::filesystem::path& path) {
  // A link, even to a folder of ours, is not taken: what it names can change.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A link or a non-folder at the path is reported as EEXIST: the name is taken by something
  // unusable.
  if (!fd.valid()) return os_error(errno == ELOOP || errno == ENOTDIR ? EEXIST : errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (st.st_uid != ::geteuid()) return os_error(EEXIST);
  return HeldFolder(std::make_unique<FdHeldFolder>(path, std::move(fd)));
}

}  // namespace os
