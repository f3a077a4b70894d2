#include "platform/os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/os/posix/fd.hpp"
#include "platform/os/random.hpp"

namespace os {
namespace {

using posix::UniqueFd;

// strerror_r comes in a GNU and an XSI flavour; accept either.
[[maybe_unused]] const char* pick_message(char* result, char*) { return result; }
[[maybe_unused]] const char* pick_message(int result, char* buffer) {
  return result == 0 ? buffer : nullptr;
}

Error path_error(const std::filesystem::path& path, int code) {
  return fail(path.string() + ": " + error_text(code));
}

// 0, or the errno of the failed write.
int write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string system_text(int code) {
  char buffer[256] = {};
  const char* message = pick_message(strerror_r(code, buffer, sizeof buffer), buffer);
  if (message == nullptr || *message == '\0') return "Unknown error " + std::to_string(code);
  return message;
}

std::string last_error_text() { return error_text(errno); }

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return path_error(path, errno);
  std::string data;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error(path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  if (path.filename().empty()) return fail(path.string() + ": not a file name");
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (auto made = os::create_directories(folder); !made) return made;

  // A hidden temporary beside the target, so that the rename stays within one
  // file system and an interrupted write leaves the target untouched.
  const std::filesystem::path temp =
      folder / ("." + path.filename().string() + ".tmp-" + random_hex(8));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return path_error(temp, errno);

  auto abandon = [&](int code) {
    fd.reset();
    ::unlink(temp.c_str());
    return path_error(path, code);
  };

  // Keep the permissions of the file we replace (a private file stays private).
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return abandon(errno);
  }
  if (const int code = write_all_fd(fd.get(), data); code != 0) return abandon(code);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return path_error(path, code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return path_error(path, code);
  }
  // Make the rename itself durable.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

Status create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(path.string() + ": " + error_text(ec.value()));
  // create_directories succeeds quietly on an existing non-folder in some cases.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path_error(path, errno);
  if (!S_ISDIR(st.st_mode)) return path_error(path, ENOTDIR);
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_error(path, errno);
  return {};
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return path_error(path, errno);
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace os
