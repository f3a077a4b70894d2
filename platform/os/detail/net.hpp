// What each system's half of the OS layer provides behind os::TcpStream and
// os::TcpListener (not part of the interface). The portable side checks the
// arguments and parses the address; the halves own the sockets.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/net.hpp"

namespace os {

class TcpStream::Impl {
 public:
  virtual ~Impl() = default;
  virtual bool open() const = 0;
  // On an open socket only; `size` and `timeout` are above zero.
  virtual Result<void, NetError> write_all(std::string_view data) = 0;
  virtual Result<std::size_t, NetError> read_some(char* buffer, std::size_t size,
                                                  std::chrono::milliseconds timeout) = 0;
  virtual void shutdown_write() = 0;
  virtual void close() = 0;
};

class TcpListener::Impl {
 public:
  virtual ~Impl() = default;
  virtual bool open() const = 0;
  virtual std::uint16_t port() const = 0;
  // On an open socket only; `timeout` is above zero.
  virtual Result<std::unique_ptr<TcpStream::Impl>, NetError> accept(std::chrono::milliseconds timeout) = 0;
  virtual void close() = 0;
};

namespace detail {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
};

inline NetError net_error(NetErrorKind kind, std::string message) { return NetError{kind, std::move(message)}; }

// Readies the system's sockets before the first use.
void start_sockets();

// `where` names the endpoint in messages.
Result<std::unique_ptr<TcpStream::Impl>, NetError> connect_stream(const Address& address, const std::string& where,
                                                                  std::chrono::milliseconds timeout);
Result<std::unique_ptr<TcpListener::Impl>, NetError> listen_on(const Address& address, const std::string& where);

}  // namespace detail
}  // namespace os
