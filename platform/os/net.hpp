// TCP on the loopback address with connect and read time-outs that say which
// one fired. A time-out of zero or a port of zero is an error, never a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"

namespace os {

enum class NetErrorKind {
  InvalidArgument,  // port 0, time-out 0, an address that is not IPv4/IPv6 text
  ConnectTimeout,
  ConnectFailed,    // refused, unreachable
  ReadTimeout,
  WriteFailed,
  ReadFailed,
};

struct NetError {
  NetErrorKind kind;
  std::string message;  // the OS's error text where there is one
};

class TcpStream {
 public:
  class Impl;
  // host is a numeric address ("127.0.0.1", "::1"); no name lookup.
  static Result<TcpStream, NetError> connect(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds connect_timeout);
  TcpStream();
  ~TcpStream();
  TcpStream(TcpStream&&) noexcept;
  TcpStream& operator=(TcpStream&&) noexcept;

  Result<void, NetError> write_all(std::string_view data);
  // Reads up to `size` bytes, waiting at most `timeout` for the first of them;
  // 0 at end of stream.
  Result<std::size_t, NetError> read_some(char* buffer, std::size_t size,
                                          std::chrono::milliseconds timeout);
  void shutdown_write();
  void close();

 private:
  friend class TcpListener;
  explicit TcpStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A listening socket on a loopback address; port 0 picks a free one.
class TcpListener {
 public:
  class Impl;
  static Result<TcpListener, NetError> bind(const std::string& host, std::uint16_t port);
  TcpListener();
  ~TcpListener();
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;

  std::uint16_t port() const;
  Result<TcpStream, NetError> accept(std::chrono::milliseconds timeout);
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
