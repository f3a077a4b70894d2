#include "platform/os/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/posix/fd.hpp"
#include "platform/os/posix/file_io.hpp"

namespace os {

using posix::UniqueFd;

Result<void, OsError> make_directories(const std::filesystem::path& path) {
  std::filesystem::path so_far;
  for (const auto& part : path) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0777) == 0 || errno == EEXIST) continue;
    return os_error(errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  return {};
}

Result<void, OsError> make_new_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return os_error(errno);
  return {};
}

Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view data) {
  // Executable: the files written this way are mostly programs to run.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!fd.valid()) return os_error(errno);
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return OsError{0, "failed to write whole buffer"};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0) return os_error(errno);
  return {};
}

namespace {

Result<std::string, OsError> read_rest(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  // One byte more than the file holds, so that the read meeting its end
  // does not first grow (and copy) the whole buffer.
  std::string data;
  data.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 1);
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + 64 * 1024);
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

Result<std::string, OsError> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return read_rest(fd.get());
}

Result<void, OsError> remove_all(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return os_error(errno);
  }
  // A symbolic link is not a folder here, whatever it points to.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return {};
  }
  Result<void, OsError> first{};
  if (DIR* dir = ::opendir(path.c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
      auto removed = os::remove_all(path / name);
      if (!removed && first) first = removed;
    }
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && first) return os_error(errno);
  return first;
}

namespace posix {

Result<std::vector<std::string>, OsError> names_in(int folder) {
  // fdopendir takes the descriptor it is given, so it gets a copy, which
  // shares the original's position.
  UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return os_error(errno);
  DIR* dir = ::fdopendir(copy.get());
  if (!dir) return os_error(errno);
  copy.release();
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace posix

}  // namespace os
