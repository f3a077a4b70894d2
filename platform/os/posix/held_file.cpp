/*
 * Holds a regular file open by descriptor, so that reading and running it concern the file that
 * was opened, whatever its path names later. HeldFile::open() checks the file through the
 * descriptor and hands it to FdHeldFile, which owns it until release() or destruction. Reading
 * leaves the descriptor's offset alone. Starting the file as a program goes through two forks and
 * a pipe that tells the caller whether exec worked.
 */
#include "platform/os/held_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/detail/held_file.hpp"
#include "platform/os/files.hpp"
#include "platform/os/posix/fd.hpp"

extern char** environ;

namespace os {

using posix::UniqueFd;

namespace {

class FdHeldFile final : public HeldFile::Impl {
 public:
  FdHeldFile(std::filesystem::path path, UniqueFd fd) : Impl(std::move(path)), fd_(std::move(fd)) {}

  bool held() const override { return fd_.valid(); }
  void release() override { fd_.reset(); }
  std::intptr_t native() const override { return fd_.get(); }
  std::filesystem::path current_path() const override {
    // The kernel's name for the descriptor's file; an unlinked one has none.
    std::error_code ec;
    auto now = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_.get()), ec);
    // The path given at opening stands in when the kernel has no current name for the file.
    if (ec || now.empty() || now.string().ends_with(" (deleted)")) return path();
    return now;
  }

  // Reads by explicit offset, so every call starts at the first byte and the shared file position
  // never moves. Stopping early because take returns false counts as success, and an empty file
  // succeeds without calling take.
  Status read_chunks(const std::function<bool(std::string_view)>& take) const override {
    char chunk[64 * 1024];
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), chunk, sizeof chunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(path().string() + ": " + last_error_text());
      if (n == 0 || !take(std::string_view(chunk, static_cast<std::size_t>(n)))) return {};
      at += n;
    }
  }

  Status start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const override;

 private:
  UniqueFd fd_;
};

}  // namespace

Result<HeldFile> HeldFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fail(path.string() + ": " + last_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(path.string() + ": " + last_error_text());
  if (!S_ISREG(st.st_mode)) return fail(path.string() + ": not a regular file");
  return HeldFile(std::make_unique<FdHeldFile>(path, std::move(fd)));
}

// The pipe is close-on-exec: a successful exec closes the last write end and the caller reads end
// of file, while a failure arrives as two ints, stage and errno.
Status FdHeldFile::start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const {
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls are allowed.
  const std::string program = path().string();
  const std::string folder = working_dir.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.valid()) return fail("/dev/null: " + last_error_text());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("cannot create a pipe: " + last_error_text());
  UniqueFd report_read(report[0]), report_write(report[1]);

  const int fd = fd_.get();
  const pid_t middle = ::fork();
  if (middle < 0) return fail("cannot start " + program + ": " + last_error_text());
  if (middle == 0) {
    // The middle process ends at once, so the program is nobody's child here
    // and outlives us in a session of its own.
    ::setsid();
    const pid_t program_pid = ::fork();
    if (program_pid > 0) ::_exit(0);
    // Stage 0 means the second fork failed, in which case the middle process itself reports; 1
    // means the working folder or standard input was not set up; 2 means exec was reached.
    int stage = program_pid < 0 ? 0 : 1;
    sigset_t empty;
    sigemptyset(&empty);
    ::pthread_sigmask(SIG_SETMASK, &empty, nullptr);
    if (stage == 1 && ::chdir(folder.c_str()) == 0 && ::dup2(null_in.get(), 0) == 0) {
      stage = 2;
      // Descriptors that other libraries opened without close-on-exec stay
      // with us (the held one is used before exec closes it).
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::fexecve(fd, argv.data(), environ);
    }
    const int failure[2] = {stage, errno};
    (void)!::write(report_write.get(), failure, sizeof failure);
    ::_exit(127);
  }
  // Our own write end must go first, or the read below would never see end of file.
  report_write.reset();
  int status = 0;
  // Collects the middle process, which would otherwise stay as a zombie.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int failure[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(report_read.get(), failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  // A full report means failure; end of file gives n == 0 and the program is running.
  if (n == static_cast<ssize_t>(sizeof failure))
    return fail("cannot start " + program + (failure[0] == 1 ? " in " + folder : std::string()) + ": " +
                error_text(failure[1]));
  return {};
}

}  // namespace os
