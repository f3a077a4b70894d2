#include "platform/os/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/os/files.hpp"
#include "platform/os/result.hpp"

namespace os {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Writes have no caller-given limit; this one keeps a stalled peer from
// holding a writer for ever.
constexpr milliseconds WRITE_LIMIT{30'000};

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) die("cannot start Winsock");
  });
}

NetError net_error(NetErrorKind kind, std::string message) { return NetError{kind, std::move(message)}; }
std::string socket_error_text() { return error_text(::WSAGetLastError()); }

class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET s) : s_(s) {}
  ~UniqueSocket() { reset(); }
  UniqueSocket(UniqueSocket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset();
      s_ = std::exchange(other.s_, INVALID_SOCKET);
    }
    return *this;
  }
  SOCKET get() const { return s_; }
  bool valid() const { return s_ != INVALID_SOCKET; }
  void reset() {
    if (s_ != INVALID_SOCKET) {
      const int saved = ::WSAGetLastError();
      ::closesocket(s_);
      ::WSASetLastError(saved);
    }
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

struct Address {
  sockaddr_storage storage{};
  int length = 0;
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

// A non-blocking TCP socket that no child process inherits.
UniqueSocket make_socket(int family) {
  UniqueSocket s(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.valid()) return s;
  u_long on = 1;
  if (::ioctlsocket(s.get(), FIONBIO, &on) != 0) return UniqueSocket();
  return s;
}

void set_no_delay(SOCKET s) {
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

enum class Wait { Read, Write, Connect };

// Waits until the socket is ready: >0 ready, 0 timed out, <0 error. select()
// rather than WSAPoll, which misses failed connects on older Windows.
int wait_until(SOCKET s, Wait what, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    fd_set read_set, write_set, error_set;
    FD_ZERO(&read_set);
    FD_ZERO(&write_set);
    FD_ZERO(&error_set);
    if (what == Wait::Read) FD_SET(s, &read_set);
    if (what != Wait::Read) FD_SET(s, &write_set);
    if (what == Wait::Connect) FD_SET(s, &error_set);  // a failed connect shows here
    const auto ms = std::min<std::int64_t>(left.count(), 1 << 30);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    const int r = ::select(0, &read_set, &write_set, &error_set, &tv);
    if (r == 0) continue;  // re-check the deadline; select may return early
    return r;
  }
}

}  // namespace

// ---------------------------------------------------------------- TcpStream

class TcpStream::Impl {
 public:
  explicit Impl(UniqueSocket s) : socket(std::move(s)) {}
  UniqueSocket socket;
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
  start_winsock();
  Address address;
  if (!parse_address(host, port, address)) {
    return net_error(NetErrorKind::InvalidArgument, "not a numeric IP address: " + host);
  }
  const std::string where = endpoint(host, port);
  UniqueSocket s = make_socket(address.family);
  if (!s.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  set_no_delay(s.get());

  const auto deadline = Clock::now() + connect_timeout;
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
    }
    const int r = wait_until(s.get(), Wait::Connect, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ConnectTimeout,
                       where + ": no connection within " + std::to_string(connect_timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
      error = ::WSAGetLastError();
    }
    if (error != 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + error_text(error));
  }
  return TcpStream(std::make_unique<Impl>(std::move(s)));
}

Result<void, NetError> TcpStream::write_all(std::string_view data) {
  if (!impl_ || !impl_->socket.valid()) return net_error(NetErrorKind::WriteFailed, "the connection is closed");
  const auto deadline = Clock::now() + WRITE_LIMIT;
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
    const int n = ::send(impl_->socket.get(), data.data(), chunk, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
      return net_error(NetErrorKind::WriteFailed, socket_error_text());
    }
    const int r = wait_until(impl_->socket.get(), Wait::Write, deadline);
    if (r == 0) return net_error(NetErrorKind::WriteFailed, "the peer took no data for 30 s");
    if (r < 0) return net_error(NetErrorKind::WriteFailed, socket_error_text());
  }
  return {};
}

Result<std::size_t, NetError> TcpStream::read_some(char* buffer, std::size_t size, milliseconds timeout) {
  if (timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the read time-out must be longer than zero");
  }
  if (!impl_ || !impl_->socket.valid()) return net_error(NetErrorKind::ReadFailed, "the connection is closed");
  if (size == 0) return std::size_t{0};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int n = ::recv(impl_->socket.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, socket_error_text());
    const int r = wait_until(impl_->socket.get(), Wait::Read, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ReadTimeout, "no answer within " + std::to_string(timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ReadFailed, socket_error_text());
  }
}

void TcpStream::shutdown_write() {
  if (impl_ && impl_->socket.valid()) ::shutdown(impl_->socket.get(), SD_SEND);
}

void TcpStream::close() {
  if (impl_) impl_->socket.reset();
}

// -------------------------------------------------------------- TcpListener

class TcpListener::Impl {
 public:
  UniqueSocket socket;
  std::uint16_t port = 0;
};

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;

Result<TcpListener, NetError> TcpListener::bind(const std::string& host, std::uint16_t port) {
  start_winsock();
  Address address;
  if (!parse_address(host, port, address)) {
    return net_error(NetErrorKind::InvalidArgument, "not a numeric IP address: " + host);
  }
  const std::string where = endpoint(host, port);
  UniqueSocket s = make_socket(address.family);
  if (!s.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  // SO_REUSEADDR on Windows would let another program take the port from us.
  const BOOL one = TRUE;
  ::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(s.get(), 128) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  }
  sockaddr_storage bound{};
  int length = sizeof bound;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  }
  auto impl = std::make_unique<Impl>();
  impl->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl->socket = std::move(s);
  TcpListener listener;
  listener.impl_ = std::move(impl);
  return listener;
}

std::uint16_t TcpListener::port() const { return impl_ ? impl_->port : 0; }

Result<TcpStream, NetError> TcpListener::accept(milliseconds timeout) {
  if (timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the accept time-out must be longer than zero");
  }
  if (!impl_ || !impl_->socket.valid()) return net_error(NetErrorKind::ReadFailed, "the listener is closed");
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The accepted socket takes the listener's non-blocking mode.
    UniqueSocket s(::accept(impl_->socket.get(), nullptr, nullptr));
    if (s.valid()) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s.get()), HANDLE_FLAG_INHERIT, 0);
      u_long on = 1;
      ::ioctlsocket(s.get(), FIONBIO, &on);
      set_no_delay(s.get());
      return TcpStream(std::make_unique<TcpStream::Impl>(std::move(s)));
    }
    const int code = ::WSAGetLastError();
    if (code == WSAECONNRESET) continue;  // the peer gave up before we took it
    if (code != WSAEWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, error_text(code));
    const int r = wait_until(impl_->socket.get(), Wait::Read, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ReadTimeout, "no connection within " + std::to_string(timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ReadFailed, socket_error_text());
  }
}

void TcpListener::close() {
  if (impl_) impl_->socket.reset();
}

}  // namespace os
