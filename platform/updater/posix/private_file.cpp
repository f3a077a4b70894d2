#include "platform/updater/private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/files.hpp"

namespace updater {

os::Result<std::filesystem::path> write_private_file(const std::filesystem::path& parent,
                                                     std::string_view file_name, std::string_view bytes) {
  if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." || file_name == "..")
    return os::fail("the installer file name is not a plain file name");
  std::string folder = (parent / "update-XXXXXX").string();
  if (!mkdtemp(folder.data()))  // mode 0700
    return os::fail("could not create a folder for the installer: " + os::last_error_text());
  std::filesystem::path file = std::filesystem::path(folder) / std::string(file_name);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return os::fail("could not create the installer file: " + os::last_error_text());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = os::last_error_text();
      ::close(fd);
      ::unlink(file.c_str());
      return os::fail("could not write the installer file: " + why);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  std::string why = synced ? std::string() : os::last_error_text();
  if (::close(fd) != 0 && synced) why = os::last_error_text(), synced = false;
  if (!synced) {
    ::unlink(file.c_str());
    return os::fail("could not write the installer file: " + why);
  }
  return file;
}

}  // namespace updater
