/*
 * Starts a program with posix_spawn and collects its end with waitpid. Program::start() checks the
 * options, builds the argument and environment arrays, spawns, and hands the pid to a
 * PosixProgram. Its methods share the pid and the recorded outcome under one mutex and go through
 * reap_locked(), so a status is collected once and then remembered.
 */
#include "platform/os/program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/os/detail/held_file.hpp"
#include "platform/os/detail/program.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/held_file.hpp"

namespace os {

namespace {

// An exit code is kept as it is; a signal is added to 128, so SIGKILL (9) gives 137. waitpid is
// called without WUNTRACED, so a merely stopped program is not reported here.
std::uint32_t decode(int status) {
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

class PosixProgram final : public Program::Impl {
 public:
  explicit PosixProgram(pid_t pid) : pid_(pid) {}
  ~PosixProgram() override {
    std::lock_guard lock(mutex_);
    reap_locked(WNOHANG);
    if (done_) return;
    // It runs on; a thread collects it when it ends, so no zombie is left.
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::int64_t pid() const override { return pid_; }

  std::optional<std::uint32_t> try_wait() override {
    std::lock_guard lock(mutex_);
    reap_locked(WNOHANG);
    if (done_) return code_;
    return std::nullopt;
  }

  // After a blocking reap, done_ is still false only when waitpid failed with something other than
  // ECHILD, and error_ then holds the reason.
  Result<std::uint32_t, OsError> wait() override {
    std::lock_guard lock(mutex_);
    reap_locked(0);
    if (!done_) return os_error(error_);
    return code_;
  }

  void terminate() override {
    std::lock_guard lock(mutex_);
    // A program that has already ended is collected here and gets no signal. One not yet collected
    // keeps its pid.
    reap_locked(WNOHANG);
    if (!done_) ::kill(pid_, SIGKILL);
  }

 private:
  // Called with mutex_ held; flags is WNOHANG to look or 0 to block. Once done_ is set the pid is
  // not used again, as the system may give it to another process.
  void reap_locked(int flags) {
    if (done_) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      done_ = true;
      code_ = decode(status);
    } else if (r < 0) {
      error_ = errno;
      if (errno == ECHILD) {  // collected elsewhere: it has ended, code unknown
        done_ = true;
        code_ = 0;
      }
    }
  }

  const pid_t pid_;
  std::mutex mutex_;
  bool done_ = false;
  std::uint32_t code_ = 0;
  int error_ = 0;
};

}  // namespace

Result<Program, OsError> Program::start(const ProgramOptions& options) {
  const std::string program = options.program.string();
  // A relative path is refused here, not resolved against the current directory.
  if (!options.program.is_absolute()) return os_error(ENOENT);
  auto env = environment();
  for (const auto& [name, value] : options.env_add) {
    // An entry is passed as "name=value" text, so a "=" inside the name would move the split.
    if (name.empty() || name.find('=') != std::string::npos) return os_error(EINVAL);
    // Named capture: clang 14 cannot capture a structured binding.
    env.erase(std::remove_if(env.begin(), env.end(), [&key = name](const auto& kv) { return kv.first == key; }),
              env.end());
    // Old entries go before the new one is added, so a name given twice in env_add ends with its
    // last value.
    env.emplace_back(name, value);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Taken only once env_text is complete: growing that vector could move its strings and leave
  // these pointers dangling.
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // A held program runs from its descriptor, whatever its path names by now.
  std::string executable = program;
  if (options.image) {
    if (!options.image->held()) return OsError{0, "the program's file is no longer held"};
    // The child resolves this against its own inherited descriptors. argv[0] still shows the
    // original path.
    executable = "/proc/self/fd/" + std::to_string(options.image->impl()->native());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals we ignore or block are not the program's business.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, executable.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself; errno is not used.
  if (rc != 0) return os_error(rc);
  return Program(std::make_unique<PosixProgram>(pid));
}

}  // namespace os
