#include "platform/os/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/os/detail/net.hpp"
#include "platform/os/files.hpp"
#include "platform/os/result.hpp"

namespace os {
namespace {

using detail::Address;
using detail::net_error;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Writes have no caller-given limit; this one keeps a stalled peer from
// holding a writer for ever.
constexpr milliseconds WRITE_LIMIT{30'000};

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

class SocketStream final : public TcpStream::Impl {
 public:
  explicit SocketStream(UniqueSocket s) : socket_(std::move(s)) {}

  bool open() const override { return socket_.valid(); }

  Result<void, NetError> write_all(std::string_view data) override {
    const auto deadline = Clock::now() + WRITE_LIMIT;
    while (!data.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
      const int n = ::send(socket_.get(), data.data(), chunk, 0);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
        return net_error(NetErrorKind::WriteFailed, socket_error_text());
      }
      const int r = wait_until(socket_.get(), Wait::Write, deadline);
      if (r == 0) return net_error(NetErrorKind::WriteFailed, "the peer took no data for 30 s");
      if (r < 0) return net_error(NetErrorKind::WriteFailed, socket_error_text());
    }
    return {};
  }

  Result<std::size_t, NetError> read_some(char* buffer, std::size_t size, milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const int n = ::recv(socket_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, socket_error_text());
      const int r = wait_until(socket_.get(), Wait::Read, deadline);
      if (r == 0) {
        return net_error(NetErrorKind::ReadTimeout, "no answer within " + std::to_string(timeout.count()) + " ms");
      }
      if (r < 0) return net_error(NetErrorKind::ReadFailed, socket_error_text());
    }
  }

  void shutdown_write() override { ::shutdown(socket_.get(), SD_SEND); }
  void close() override { socket_.reset(); }

 private:
  UniqueSocket socket_;
};

class SocketListener final : public TcpListener::Impl {
 public:
  SocketListener(UniqueSocket s, std::uint16_t port) : socket_(std::move(s)), port_(port) {}

  bool open() const override { return socket_.valid(); }
  std::uint16_t port() const override { return port_; }

  Result<std::unique_ptr<TcpStream::Impl>, NetError> accept(milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // The accepted socket takes the listener's non-blocking mode.
      UniqueSocket s(::accept(socket_.get(), nullptr, nullptr));
      if (s.valid()) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s.get()), HANDLE_FLAG_INHERIT, 0);
        u_long on = 1;
        ::ioctlsocket(s.get(), FIONBIO, &on);
        set_no_delay(s.get());
        return std::unique_ptr<TcpStream::Impl>(std::make_unique<SocketStream>(std::move(s)));
      }
      const int code = ::WSAGetLastError();
      if (code == WSAECONNRESET) continue;  // the peer gave up before we took it
      if (code != WSAEWOULDBLOCK) return net_error(NetErrorKind::ReadFailed, error_text(code));
      const int r = wait_until(socket_.get(), Wait::Read, deadline);
      if (r == 0) {
        return net_error(NetErrorKind::ReadTimeout, "no connection within " + std::to_string(timeout.count()) + " ms");
      }
      if (r < 0) return net_error(NetErrorKind::ReadFailed, socket_error_text());
    }
  }

  void close() override { socket_.reset(); }

 private:
  UniqueSocket socket_;
  std::uint16_t port_;
};

}  // namespace

namespace detail {

void start_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) die("cannot start Winsock");
  });
}

Result<std::unique_ptr<TcpStream::Impl>, NetError> connect_stream(const Address& address, const std::string& where,
                                                                  milliseconds timeout) {
  UniqueSocket s = make_socket(address.family);
  if (!s.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  set_no_delay(s.get());

  const auto deadline = Clock::now() + timeout;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
    }
    const int r = wait_until(s.get(), Wait::Connect, deadline);
    if (r == 0) {
      return net_error(NetErrorKind::ConnectTimeout,
                       where + ": no connection within " + std::to_string(timeout.count()) + " ms");
    }
    if (r < 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
      error = ::WSAGetLastError();
    }
    if (error != 0) return net_error(NetErrorKind::ConnectFailed, where + ": " + error_text(error));
  }
  return std::unique_ptr<TcpStream::Impl>(std::make_unique<SocketStream>(std::move(s)));
}

Result<std::unique_ptr<TcpListener::Impl>, NetError> listen_on(const Address& address, const std::string& where) {
  UniqueSocket s = make_socket(address.family);
  if (!s.valid()) return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  // SO_REUSEADDR on Windows would let another program take the port from us.
  const BOOL one = TRUE;
  ::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(s.get(), 128) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  }
  sockaddr_storage bound{};
  int length = sizeof bound;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return net_error(NetErrorKind::ConnectFailed, where + ": " + socket_error_text());
  }
  const std::uint16_t port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return std::unique_ptr<TcpListener::Impl>(std::make_unique<SocketListener>(std::move(s), port));
}

}  // namespace detail
}  // namespace os
