#include "platform/os/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/files.hpp"
#include "platform/os/posix/fd.hpp"

namespace os {
namespace {

using posix::UniqueFd;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Writes have no caller-given limit; this one keeps a stalled peer from
// holding a writer for ever.
constexpr milliseconds WRITE_LIMIT{30'000};

NetError net_error(NetErrorKind kind, std::string message) { return NetError{kind, std::move(message)}; }

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
};

bool parse_address(const std::string& host, std::uint16_t port, Address& out) {
  std::string text = host;
  // "[::1]" is how a URL writes an IPv6 address; accept it.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    out.family = AF_INET;
    return true;
  }
  out.storage = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
    out.family = AF_INET6;
    return true;
  }
  return false;
}

std::string endpoint(const std::string& host, std::uint16_t port) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// Polls for `events` until the deadline: >0 ready, 0 timed out, <0 error.
int poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    struct pollfd p {fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

// ---------------------------------------------------------------- TcpStream

class TcpStream::Impl {
 public:
  explicit Impl(UniqueFd fd) : fd(std::move(fd)) {}
  UniqueFd fd;
};

TcpStream::TcpStream() = default;
TcpStream::TcpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpStream::~TcpStream() = default;
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;

Result<TcpStream, NetError> TcpStream::connect(const std::string& host, std::uint16_t port,
                                               milliseconds connect_timeout) {
  if (port == 0) return net_error(NetErrorKind::InvalidArgument, "port 0 is not a port to connect to");
  if (connect_timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the connect time-out must be longer than zero");
  }
  Address address;
  if (!parse_address(host, port, address)) {
    return net_error(NetErrorKind::InvalidArgument, "not a numeric IP address: " + host);
  }
  const std::string where = endpoint(host, port);
  UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const auto deadline = Clock::now() + connect_timeout;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
    }
    const int r = poll_until(fd.get(), POLLOUT, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ConnectTimeout,
                       where + ": no connection within " + std::to_string(connect_timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + error_text(error));
  }
  return TcpStream(std::make_unique<Impl>(std::move(fd)));
}

Result<void, NetError> TcpStream::write_all(std::string_view data) {
  if (!impl_ || !impl_->fd.valid()) return net_error(NetErrorKind::WriteFailed, "the connection is closed");
  auto deadline = Clock::now() + WRITE_LIMIT;
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE, not a SIGPIPE that ends us.
    const ssize_t n = ::send(impl_->fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      deadline = Clock::now() + WRITE_LIMIT;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int r = poll_until(impl_->fd.get(), POLLOUT, deadline);
      if (r == 0) return net_error(NetErrorKind::WriteFailed, "the peer stopped reading");
      if (r < 0) return net_error(NetErrorKind::WriteFailed, last_error_text());
      continue;
    }
    return net_error(NetErrorKind::WriteFailed, last_error_text());
  }
  return {};
}

Result<std::size_t, NetError> TcpStream::read_some(char* buffer, std::size_t size, milliseconds timeout) {
  if (timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the read time-out must be longer than zero");
  }
  if (!impl_ || !impl_->fd.valid()) return net_error(NetErrorKind::ReadFailed, "the connection is closed");
  if (size == 0) return std::size_t{0};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ssize_t n = ::recv(impl_->fd.get(), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, last_error_text());
    const int r = poll_until(impl_->fd.get(), POLLIN, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ReadTimeout,
                       "no answer within " + std::to_string(timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ReadFailed, last_error_text());
  }
}

void TcpStream::shutdown_write() {
  if (impl_ && impl_->fd.valid()) ::shutdown(impl_->fd.get(), SHUT_WR);
}

void TcpStream::close() {
  if (impl_) impl_->fd.reset();
}

// -------------------------------------------------------------- TcpListener

class TcpListener::Impl {
 public:
  UniqueFd fd;
  std::uint16_t port = 0;
};

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;

Result<TcpListener, NetError> TcpListener::bind(const std::string& host, std::uint16_t port) {
  Address address;
  if (!parse_address(host, port, address)) {
    return net_error(NetErrorKind::InvalidArgument, "not a numeric IP address: " + host);
  }
  const std::string where = endpoint(host, port);
  UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + last_error_text());
  }
  auto impl = std::make_unique<Impl>();
  impl->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl->fd = std::move(fd);
  TcpListener listener;
  listener.impl_ = std::move(impl);
  return listener;
}

std::uint16_t TcpListener::port() const { return impl_ ? impl_->port : 0; }

Result<TcpStream, NetError> TcpListener::accept(milliseconds timeout) {
  if (timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the accept time-out must be longer than zero");
  }
  if (!impl_ || !impl_->fd.valid()) return net_error(NetErrorKind::ReadFailed, "the listener is closed");
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int fd = ::accept4(impl_->fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return TcpStream(std::make_unique<TcpStream::Impl>(UniqueFd(fd)));
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, last_error_text());
    const int r = poll_until(impl_->fd.get(), POLLIN, deadline);
    if (r == 0) return net_error(NetErrorKind::ReadTimeout, "no connection within " + std::to_string(timeout.count()) + " ms");
    if (r < 0) return net_error(NetErrorKind::ReadFailed, last_error_text());
  }
}

void TcpListener::close() {
  if (impl_) impl_->fd.reset();
}

}  // namespace os
