/*
 * Starts child processes, feeds and reads them through pipes, and waits for or kills them.
 * Child::start() prepares everything that needs memory, forks, and lets run_child() finish the
 * set-up; an error pipe then tells the parent whether exec worked. PosixChild owns the running
 * process and collects it exactly once, under a lock, so that a signal never goes to a pid that
 * the system has given to another process. Destroying it kills a child that is still running.
 */
#include "platform/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/os/detail/process.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/posix/fd.hpp"

namespace os {
namespace {

using posix::UniqueFd;
using Clock = std::chrono::steady_clock;

// Our descriptors stay above the standard three so that the child's dup2 onto
// 0 and 1 never meets one of them.
int lift_fd(int fd) {
  // A negative value passes through with errno untouched, so callers can wrap open() directly. If
  // the parent runs with standard input closed, open() may return 0, and this moves it to 3 or
  // above.
  if (fd < 0 || fd > 2) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close() may change errno, which callers use to report a failed fcntl().
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

// A pipe with both ends close-on-exec: [0] read, [1] write.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(lift_fd(fds[0]));
  write_end.reset(lift_fd(fds[1]));
  return read_end.valid() && write_end.valid();
}

// C strings end at the first NUL, so "ab\0cd" would reach the child as "ab".
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A child that exits with 3 gives {3, false}; one killed by SIGKILL gives {9, true}.
ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{WTERMSIG(status), true};
  return ExitStatus{WEXITSTATUS(status), false};
}

// What the child reports through the error pipe before it gives up.
struct StartFailure {
  int stage;  // 1: working folder, 2: exec
  int code;
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_child(int stdin_fd, int stdout_fd, int stderr_fd, int error_fd, const char* working_dir,
                            const char* program, char* const* argv, char* const* envp, pid_t end_with) {
  // Bound to the parent: killed when it goes, and gone at once if it went
  // before the request took hold.
  if (end_with > 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != end_with)) ::_exit(127);
  // Signals that have handlers in the parent go back to their defaults before
  // they are unblocked, and an ignored SIGPIPE must not outlive exec.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    // Other ignored signals stay ignored, and exec passes that on to the program.
    if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::pthread_sigmask(SIG_SETMASK, &empty, nullptr);

  StartFailure failure{0, 0};
  // dup2() leaves the copies on 0 to 2 without close-on-exec, so they survive exec while the
  // originals close. A negative descriptor for output or errors means that the child shares ours.
  if (::dup2(stdin_fd, 0) < 0 || (stdout_fd >= 0 && ::dup2(stdout_fd, 1) < 0) ||
      (stderr_fd >= 0 && ::dup2(stderr_fd, 2) < 0)) {
    failure = {2, errno};
  } else {
    // Descriptors that other libraries opened without close-on-exec stay with us.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Comes after the close_range() call, which only marks descriptors, so error_fd can still
    // carry a failure from here. The program's path is absolute and is not affected by the change
    // of folder.
    if (working_dir != nullptr && ::chdir(working_dir) != 0) {
      failure = {1, errno};
    } else {
      ::execve(program, argv, envp);
      failure = {2, errno};
    }
  }
  const char* p = reinterpret_cast<const char*>(&failure);
  std::size_t left = sizeof failure;
  while (left > 0) {
    const ssize_t n = ::write(error_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

// A write to a pipe whose reader has gone raises SIGPIPE; keep it off this
// thread and swallow it so that the write fails with EPIPE instead.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  // A SIGPIPE that was already pending is not ours to take; the check below leaves it for its
  // owner.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;

  if (n < 0 && saved == EPIPE && !was_pending) {
    // The zero timeout only collects a signal that is already pending and never waits for one.
    const struct timespec zero {};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- InputPipe

namespace {

class FdPipe final : public InputPipe::Impl {
 public:
  explicit FdPipe(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  // Returns 0 for end of file, a read error and a closed pipe alike; the caller cannot tell them
  // apart.
  std::size_t read_chunk(char* chunk, std::size_t size) override {
    if (!fd_.valid()) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), chunk, size);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
  }

  void close_pipe() override { fd_.reset(); }

  UniqueFd fd_;
};

// -------------------------------------------------------------------- Child

class PosixChild final : public Child::Impl {
 public:
  PosixChild(pid_t pid, UniqueFd stdin_fd, std::unique_ptr<InputPipe> out)
      : pid_(pid), stdin_fd_(std::move(stdin_fd)), stdout_(std::move(out)) {
#ifdef SYS_pidfd_open
    // Opened while the child is not yet collected, so the pid still means this process. If the
    // call fails the descriptor is invalid and wait_for() sleeps between checks instead.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  }

  ~PosixChild() override { kill_and_wait(); }

  std::int64_t pid() const override { return pid_; }

  // Hands over ownership: a second call, or one for a child whose output is not captured, returns
  // null.
  std::unique_ptr<InputPipe> take_stdout() override {
    std::lock_guard lock(mutex_);
    return std::move(stdout_);
  }

  bool has_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    return stdin_fd_.valid();
  }

  Status write_stdin(std::string_view data) override {
    // Its own lock: a blocked write must not keep kill_and_wait() from running.
    std::lock_guard lock(stdin_mutex_);
    if (!stdin_fd_.valid()) return fail("standard input of the child is not open");
    while (!data.empty()) {
      const ssize_t n = write_without_sigpipe(stdin_fd_.get(), data.data(), data.size());
      if (n < 0) return fail("cannot write to the child's standard input: " + error_text(errno));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void close_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    stdin_fd_.reset();
  }

  std::optional<ExitStatus> try_wait() override {
    std::lock_guard lock(mutex_);
    reap_locked();
    if (reaped_) return status_;
    return std::nullopt;
  }

  // Has no time limit. A child that reads its piped input to the end will not finish until
  // close_stdin() has been called.
  ExitStatus wait() override {
    for (;;) {
      // The lock is held only for this check, not during the blocking wait, so another thread can
      // still call kill_and_wait().
      if (auto done = try_wait()) return *done;
      // Wait without reaping, so that the pid stays ours (and safe to kill)
      // until reap_locked() runs under the lock.
      siginfo_t info{};
      // EINTR simply goes round again. After any other error one last attempt to collect is made,
      // and then the child is given up as lost so that the loop ends.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
          errno != EINTR) {
        std::lock_guard lock(mutex_);
        reap_locked();
        if (!reaped_) lost_locked();
      }
    }
  }

  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (auto done = try_wait()) return done;
      const auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      // This truncates, so 0.4 ms becomes 0; the 1 ms added below keeps the loop from spinning
      // until the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (pidfd_.valid()) {
        struct pollfd p {pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
      } else {
        std::this_thread::sleep_for(std::min(pause, left + std::chrono::milliseconds(1)));
        // Without a pidfd the pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms: a quick exit is
        // noticed soon and a long wait costs little.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
      }
    }
  }

  // Can be called again: once the child is collected no signal is sent and wait() returns the
  // stored status.
  void kill_and_wait() override {
    {
      std::lock_guard lock(mutex_);
      reap_locked();
      // Sent under the same lock that guards collecting: no other thread can free the pid between
      // the check and the signal.
      if (!reaped_) ::kill(pid_, SIGKILL);
    }
    wait();
    // Must come last. A writer blocked on a full pipe holds stdin_mutex_, and it is the child's
    // death that normally makes its write fail and frees the lock.
    close_stdin();
  }

 private:
  void reap_locked() {
    // A second waitpid() could hit an unrelated child that was given the same pid.
    if (reaped_) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      reaped_ = true;
      status_ = decode_status(status);
    } else if (r < 0 && errno == ECHILD) {
      lost_locked();
    }
  }

  // Someone else reaped our child (SIGCHLD ignored, or a waitpid(-1) elsewhere).
  void lost_locked() {
    // Marked as collected although no status is known, so that waiting ends and the pid is not
    // signalled again; code -1 stands for the unknown result.
    reaped_ = true;
    status_ = ExitStatus{-1, false};
  }

  const pid_t pid_;
  // Guards reaped_, status_ and stdout_; stdin_fd_ has its own lock below.
  std::mutex mutex_;
  bool reaped_ = false;
  ExitStatus status_;
  std::mutex stdin_mutex_;
  UniqueFd stdin_fd_;
  std::unique_ptr<InputPipe> stdout_;
  UniqueFd pidfd_;
};

}  // namespace

Result<Child> Child::start(const ProcessOptions& options) {
  const std::string program = options.program.string();
  if (program.empty()) return fail("no program given");
  if (!options.program.is_absolute()) return fail(program + ": the program must be given by its full path");
  if (has_nul(program)) return fail("the program path contains a NUL character");
  for (const auto& arg : options.args) {
    if (has_nul(arg)) return fail(program + ": an argument contains a NUL character");
  }

  // The child's environment: ours, less the removals, plus the additions.
  auto env = environment();
  auto drop = [&env](const std::string& name) {
    env.erase(std::remove_if(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; }),
              env.end());
  };
  // Removals come first, so a name in both lists ends up set. Each addition drops earlier entries
  // of its name: A=1 followed by A=2 leaves only A=2.
  for (const auto& name : options.env_remove) drop(name);
  for (const auto& [name, value] : options.env_add) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return fail("not a valid environment variable name: " + name);
    }
    drop(name);
    env.emplace_back(name, value);
  }
  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);

  // Built before the fork because the child may not allocate. The pointers lead into program,
  // options.args and env_text, which must stay unchanged until then.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string working_dir;
  if (options.working_dir) {
    working_dir = options.working_dir->string();
    if (working_dir.empty() || has_nul(working_dir)) return fail("not a working folder: " + working_dir);
  }

  UniqueFd stdin_child, stdin_ours;
  if (options.stdin_mode == StdinMode::Pipe) {
    if (!make_pipe(stdin_child, stdin_ours)) return fail("cannot create a pipe: " + last_error_text());
  } else {
    stdin_child.reset(lift_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!stdin_child.valid()) return fail("/dev/null: " + last_error_text());
  }
  UniqueFd stdout_ours, stdout_child;
  if (options.capture_stdout && !make_pipe(stdout_ours, stdout_child)) {
    return fail("cannot create a pipe: " + last_error_text());
  }
  UniqueFd stderr_child;
  if (options.null_stderr) {
    stderr_child.reset(lift_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    if (!stderr_child.valid()) return fail("/dev/null: " + last_error_text());
  }
  UniqueFd error_read, error_write;
  if (!make_pipe(error_read, error_write)) return fail("cannot create a pipe: " + last_error_text());

  // No signal handler may run in the child before it has reset them.
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t parent = options.end_with_parent ? ::getpid() : 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    run_child(stdin_child.get(), stdout_child.get(), stderr_child.get(), error_write.get(),
              options.working_dir ? working_dir.c_str() : nullptr, program.c_str(), argv.data(),
              envp.data(), parent);
  }
  // Saved before the mask is restored, since a pending signal's handler may then run and change
  // errno.
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) return fail(program + ": " + error_text(fork_error));

  // The child now has its own copies. If ours stayed open, captured output would never reach end
  // of file, and the read from the error pipe below would block for as long as we held its write
  // end.
  stdin_child.reset();
  stdout_child.reset();
  stderr_child.reset();
  error_write.reset();

  // The error pipe closes on a successful exec and carries the reason otherwise.
  StartFailure failure{0, 0};
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(error_read.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof failure) break;
  }
  // Nothing read means that exec closed the pipe. Otherwise the child is on its way out and is
  // collected here, because no PosixChild will be made to do it.
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof failure) return fail(program + ": the program could not be started");
    if (failure.stage == 1) return fail(program + ": working folder " + working_dir + ": " + error_text(failure.code));
    return fail(program + ": " + error_text(failure.code));
  }

  std::unique_ptr<InputPipe> out;
  if (stdout_ours.valid()) out = std::make_unique<InputPipe>(std::make_unique<FdPipe>(std::move(stdout_ours)));
  // stdin_ours is still empty unless a pipe was asked for, and has_stdin() then returns false.
  return Child(std::make_unique<PosixChild>(pid, std::move(stdin_ours), std::move(out)));
}

// Signal 0 only checks and sends nothing. EPERM also means yes: the process exists but belongs to
// someone else. A process that has ended but is not yet collected still counts.
bool process_exists(std::int64_t pid) {
  // kill() takes 0 and negative values as process groups, not as single processes.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace os
