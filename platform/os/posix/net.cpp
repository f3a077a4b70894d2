/*
 * Gives TCP streams and listeners time limits on top of non-blocking sockets. Each operation tries
 * its system call first and waits in poll_until() only when the call would block, then tries again
 * until it succeeds, fails or passes its deadline. connect_stream() and accept() both produce an
 * FdStream, and listen_on() produces the FdListener that accepts. Every socket must be
 * non-blocking, or a call would hang in the kernel and the deadline would never be looked at.
 */
#include "platform/os/net.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/detail/net.hpp"
#include "platform/os/files.hpp"
#include "platform/os/posix/fd.hpp"

namespace os {
namespace {

using detail::Address;
using detail::net_error;
using posix::UniqueFd;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Writes have no caller-given limit; this one keeps a stalled peer from
// holding a writer for ever.
constexpr milliseconds WRITE_LIMIT{30'000};

// Polls for `events` until the deadline: >0 ready, 0 timed out, <0 error.
int poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so that 0.3 ms left waits 1 ms; rounding down would give 0 and report a timeout
    // too early. The time left is worked out anew after each interruption, so signals cannot
    // stretch the wait.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    struct pollfd p {fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    // A positive result can also mean an error or hang-up on the socket; callers learn which from
    // their next call on it.
    return r;
  }
}

class FdStream final : public TcpStream::Impl {
 public:
  explicit FdStream(UniqueFd fd) : fd_(std::move(fd)) {}

  bool open() const override { return fd_.valid(); }

  // On failure part of the data may already have been sent, and the caller is not told how much.
  Result<void, NetError> write_all(std::string_view data) override {
    auto deadline = Clock::now() + WRITE_LIMIT;
    while (!data.empty()) {
      // MSG_NOSIGNAL: a peer that has gone gives EPIPE, not a SIGPIPE that ends us.
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        // Progress renews the limit, so it bounds each stall and not the whole write: a large
        // transfer may take minutes as long as the peer keeps reading.
        deadline = Clock::now() + WRITE_LIMIT;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int r = poll_until(fd_.get(), POLLOUT, deadline);
        if (r == 0) return net_error(NetErrorKind::WriteFailed, "the peer stopped reading");
        if (r < 0) return net_error(NetErrorKind::WriteFailed, last_error_text());
        continue;
      }
      return net_error(NetErrorKind::WriteFailed, last_error_text());
    }
    return {};
  }

  Result<std::size_t, NetError> read_some(char* buffer, std::size_t size, milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Reading before waiting means that data already received is returned even with a timeout of
      // 0.
      const ssize_t n = ::recv(fd_.get(), buffer, size, 0);
      // 0 means that the peer has finished sending, provided size is not 0; it is a result, not an
      // error.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, last_error_text());
      const int r = poll_until(fd_.get(), POLLIN, deadline);
      if (r == 0) {
        return net_error(NetErrorKind::ReadTimeout,
                         "no answer within " + std::to_string(timeout.count()) + " ms");
      }
      if (r < 0) return net_error(NetErrorKind::ReadFailed, last_error_text());
    }
  }

  // Ends only our sending side: the peer sees end of file and its answer can still be read.
  void shutdown_write() override { ::shutdown(fd_.get(), SHUT_WR); }
  void close() override { fd_.reset(); }

 private:
  UniqueFd fd_;
};

class FdListener final : public TcpListener::Impl {
 public:
  FdListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

  bool open() const override { return fd_.valid(); }
  std::uint16_t port() const override { return port_; }

  Result<std::unique_ptr<TcpStream::Impl>, NetError> accept(milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
      // asked for here; FdStream depends on it.
      const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Small writes go out at once instead of waiting to be joined with later ones. The result
        // is ignored because the connection works without the option.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::unique_ptr<TcpStream::Impl>(std::make_unique<FdStream>(UniqueFd(fd)));
      }
      // ECONNABORTED concerns one client that left before it was accepted; the listener is still
      // good.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, last_error_text());
      const int r = poll_until(fd_.get(), POLLIN, deadline);
      if (r == 0) {
        return net_error(NetErrorKind::ReadTimeout, "no connection within " + std::to_string(timeout.count()) + " ms");
      }
      if (r < 0) return net_error(NetErrorKind::ReadFailed, last_error_text());
    }
  }

  void close() override { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::uint16_t port_;
};

}  // namespace

namespace detail {

// POSIX sockets need no process-wide set-up.
void start_sockets() {}

Result<std::unique_ptr<TcpStream::Impl>, NetError> connect_stream(const Address& address, const std::string& where,
                                                                  milliseconds timeout) {
  UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const auto deadline = Clock::now() + timeout;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    // After EINTR the connection attempt carries on in the background just as after EINPROGRESS,
    // so both wait for the outcome instead of calling connect() again.
    if (errno != EINPROGRESS && errno != EINTR) {
      return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
    }
    const int r = poll_until(fd.get(), POLLOUT, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ConnectTimeout,
                       where + ": no connection within " + std::to_string(timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
    // The socket becomes writable on failure as well as on success; only SO_ERROR tells them
    // apart, with 0 for connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + error_text(error));
  }
  return std::unique_ptr<TcpStream::Impl>(std::make_unique<FdStream>(std::move(fd)));
}

Result<std::unique_ptr<TcpListener::Impl>, NetError> listen_on(const Address& address, const std::string& where) {
  UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  // Lets a restarted program bind its port while old connections on it are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  }
  // With port 0 in the address the kernel picks a free one, so the real port is read back for
  // port() to report.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  }
  const std::uint16_t port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return std::unique_ptr<TcpListener::Impl>(std::make_unique<FdListener>(std::move(fd), port));
}

}  // namespace detail
}  // namespace os
