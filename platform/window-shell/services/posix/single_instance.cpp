// The POSIX channel: <folder>/instance.sock, a Unix stream socket, and
// <folder>/instance.lock, held with flock() by the owner for its whole life.
// The kernel drops the lock when the owner dies, so a socket file left by a
// crashed owner is recognised and replaced.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/window-shell/services/instance_channel.hpp"
#include "platform/window-shell/services/single_instance.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace shell {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

os::Error errno_error(const std::string& what, int code) { return os::fail(what + ": " + os::error_text(code)); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for `events`; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Reads exactly `size` bytes from a non-blocking socket. 0: done; otherwise
// ETIMEDOUT, ECONNRESET for an early end, or the read's errno.
int read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return ECONNRESET;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (!wait_ready(fd, POLLIN, deadline)) return ETIMEDOUT;
  }
  return 0;
}

int write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (!wait_ready(fd, POLLOUT, deadline)) return ETIMEDOUT;
  }
  return 0;
}

ReadEnd read_end(int code) {
  if (code == 0) return ReadEnd::Done;
  if (code == ETIMEDOUT) return ReadEnd::TimedOut;
  return code == ECONNRESET ? ReadEnd::Incomplete : ReadEnd::Failed;
}

ExactReader reader(int fd, Clock::time_point deadline) {
  return [fd, deadline](char* out, std::size_t size) { return read_end(read_exact(fd, out, size, deadline)); };
}

AllWriter writer(int fd, Clock::time_point deadline) {
  return [fd, deadline](std::string_view data, std::string& error) {
    const int code = write_all(fd, data, deadline);
    if (code == EPIPE || code == ECONNRESET) return ReadEnd::Incomplete;
    if (code != 0 && code != ETIMEDOUT) error = os::error_text(code);
    return read_end(code);
  };
}

// The sender closed its end: it gave up waiting (a half-closed one still
// reads its answer).
bool peer_gone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// The channel's folder: ours, a real folder (no link), closed to others.
os::Status prepare_folder(const fs::path& folder) {
  if (auto parent = folder.parent_path(); !parent.empty()) {
    if (auto made = os::create_directories(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_error(folder.string(), errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno_error(folder.string(), errno);
  if (!S_ISDIR(st.st_mode)) return os::fail(folder.string() + ": not a folder");
  if (st.st_uid != ::geteuid()) return os::fail(folder.string() + ": owned by another user");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return errno_error(folder.string(), errno);
  return {};
}

os::Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return os::fail(text + ": path too long for a socket");
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

}  // namespace

class SingleInstance::Impl {
 public:
  SingleInstanceOptions options;
  fs::path socket_path;
  Fd lock;
  Fd listener;
  Fd wake_read, wake_write;
  std::thread thread;
  bool primary = false;

  ~Impl() { release(); }

  os::Status become_primary() {
    auto addr = socket_address(socket_path);
    if (!addr) return addr.error();
    // We hold the lock, so whatever socket file is there belongs to an owner
    // that is gone.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return errno_error(socket_path.string(), errno);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return errno_error("socket", errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      return errno_error(socket_path.string(), errno);
    }
    if (::chmod(socket_path.c_str(), 0600) != 0) return errno_error(socket_path.string(), errno);
    // A burst of starts waits here while the listener takes them in turn.
    if (::listen(fd.get(), SOMAXCONN) != 0) return errno_error(socket_path.string(), errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno_error("pipe", errno);
    wake_read.reset(pipe_fds[0]);
    wake_write.reset(pipe_fds[1]);
    listener = std::move(fd);
    primary = true;
    return {};
  }

  // 0 with a connected socket in `out`; else the connect's errno.
  int try_connect(Fd& out) {
    auto addr = socket_address(socket_path);
    if (!addr) return ENAMETOOLONG;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return errno;
    // A Unix socket connects or fails at once; EAGAIN means a full backlog.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return errno;
    out = std::move(fd);
    return 0;
  }

  // True once acknowledged; false when the owner closed the connection
  // without a word (it takes no more starts).
  os::Result<bool> hand_over(const SecondStart& self, Clock::time_point deadline, Fd& fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return errno_error("SO_PEERCRED", errno);
    if (peer.uid != ::geteuid()) return os::fail(socket_path.string() + ": owned by another user");
    return send_instance_message(self, writer(fd.get(), deadline), reader(fd.get(), deadline),
                                 options.handover_timeout);
  }

  os::Error timeout_error() const {
    return os::fail("the running instance did not answer within " +
                    std::to_string(options.handover_timeout.count()) + " ms");
  }

  void serve(const Receiver& receiver) {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        log_instance_refusal("listener stopped: " + os::error_text(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn.valid()) continue;  // the peer went away before we took it
      receive(conn.get(), receiver);
    }
  }

  // Reads one start and answers as the receiver decides.
  void receive(int fd, const Receiver& receiver) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      log_instance_refusal("refused a connection: no peer credentials");
      return;
    }
    if (peer.uid != ::geteuid()) {
      log_instance_refusal("refused a connection from user " + std::to_string(peer.uid) + " (process " +
                           std::to_string(peer.pid) + ")");
      return;
    }
    const auto deadline = Clock::now() + options.read_timeout;
    auto start = read_instance_message(reader(fd, deadline));
    if (!start) return;
    // It reported failure already; taking it now would act on it all the same.
    if (peer_gone(fd)) {
      log_instance_refusal("dropped a start whose sender had stopped waiting");
      return;
    }
    // A declined start is closed unanswered: the sender waits for the channel.
    if (const auto answer = instance_answer(receiver(std::move(*start)))) {
      write_all(fd, std::string_view(&*answer, 1), deadline);
    }
  }

  void stop_listening() {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) os::die("SingleInstance released from its own listener");
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(wake_write.get(), &byte, 1);
      thread.join();
    }
    // Connections still queued are reset; while we hold the lock nobody else
    // can have bound a socket here.
    if (primary && listener.valid()) {
      listener.reset();
      ::unlink(socket_path.c_str());
    }
  }

  void release() {
    stop_listening();
    primary = false;
    lock.reset();  // closing the descriptor drops the flock
    wake_read.reset();
    wake_write.reset();
  }
};

os::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const SingleInstanceOptions& options,
                                                                   const SecondStart& self) {
  if (!is_valid_instance_identifier(options.identifier)) {
    return os::fail("not a valid application identifier for the instance channel: " + options.identifier);
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  const fs::path folder = options.folder ? *options.folder : os::runtime_dir() / options.identifier;
  if (auto ready = prepare_folder(folder); !ready) return ready.error();
  impl->socket_path = folder / "instance.sock";
  const fs::path lock_path = folder / "instance.lock";
  if (auto addr = socket_address(impl->socket_path); !addr) return addr.error();

  impl->lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock.valid()) return errno_error(lock_path.string(), errno);

  // Answering is bounded by the hand-over time; an owner that is alive but
  // takes no starts (it is ending) is waited for longer.
  auto deadline = Clock::now() + options.handover_timeout;
  const auto takeover_deadline = Clock::now() + std::max(options.takeover_timeout, options.handover_timeout);
  for (;;) {
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) {
      if (auto owned = impl->become_primary(); !owned) return owned.error();
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return errno_error(lock_path.string(), errno);
    // The owner is alive; it may not have bound its socket yet.
    Fd conn;
    const int code = impl->try_connect(conn);
    if (code == 0) {
      auto handed = impl->hand_over(self, std::min(deadline, Clock::now() + options.handover_timeout), conn);
      if (!handed) return handed.error();
      if (*handed) {
        impl->lock.reset();
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
      }
      deadline = takeover_deadline;
    } else if (code != ENOENT && code != ECONNREFUSED && code != EAGAIN) {
      return errno_error(impl->socket_path.string(), code);
    } else if (code != EAGAIN) {
      // Alive without a socket: starting up or ending.
      deadline = std::max(deadline, takeover_deadline);
    }
    if (Clock::now() >= deadline) {
      return deadline == takeover_deadline ? ending_error(options) : impl->timeout_error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::is_primary() const { return impl_->primary; }

void SingleInstance::listen(Receiver receiver) {
  if (!impl_->primary || impl_->thread.joinable()) return;
  impl_->thread = std::thread([impl = impl_.get(), receiver = std::move(receiver)] { impl->serve(receiver); });
}

void SingleInstance::stop_listening() { impl_->stop_listening(); }

void SingleInstance::release() { impl_->release(); }

}  // namespace shell
