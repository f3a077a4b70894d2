#include "platform/os/net.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include "platform/os/detail/net.hpp"

namespace os {
namespace {

using detail::Address;
using detail::net_error;
using std::chrono::milliseconds;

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

}  // namespace

// ---------------------------------------------------------------- TcpStream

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
  detail::start_sockets();
  Address address;
  if (!parse_address(host, port, address)) {
    return net_error(NetErrorKind::InvalidArgument, "not a numeric IP address: " + host);
  }
  auto impl = detail::connect_stream(address, endpoint(host, port), connect_timeout);
  if (!impl) return impl.error();
  return TcpStream(std::move(impl).value());
}

Result<void, NetError> TcpStream::write_all(std::string_view data) {
  if (!impl_ || !impl_->open()) return net_error(NetErrorKind::WriteFailed, "the connection is closed");
  return impl_->write_all(data);
}

Result<std::size_t, NetError> TcpStream::read_some(char* buffer, std::size_t size, milliseconds timeout) {
  if (timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the read time-out must be longer than zero");
  }
  if (!impl_ || !impl_->open()) return net_error(NetErrorKind::ReadFailed, "the connection is closed");
  if (size == 0) return std::size_t{0};
  return impl_->read_some(buffer, size, timeout);
}

void TcpStream::shutdown_write() {
  if (impl_ && impl_->open()) impl_->shutdown_write();
}

void TcpStream::close() {
  if (impl_) impl_->close();
}

// -------------------------------------------------------------- TcpListener

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;

Result<TcpListener, NetError> TcpListener::bind(const std::string& host, std::uint16_t port) {
  detail::start_sockets();
  Address address;
  if (!parse_address(host, port, address)) {
    return net_error(NetErrorKind::InvalidArgument, "not a numeric IP address: " + host);
  }
  auto impl = detail::listen_on(address, endpoint(host, port));
  if (!impl) return impl.error();
  TcpListener listener;
  listener.impl_ = std::move(impl).value();
  return listener;
}

std::uint16_t TcpListener::port() const { return impl_ ? impl_->port() : 0; }

Result<TcpStream, NetError> TcpListener::accept(milliseconds timeout) {
  if (timeout.count() <= 0) {
    return net_error(NetErrorKind::InvalidArgument, "the accept time-out must be longer than zero");
  }
  if (!impl_ || !impl_->open()) return net_error(NetErrorKind::ReadFailed, "the listener is closed");
  auto stream = impl_->accept(timeout);
  if (!stream) return stream.error();
  return TcpStream(std::move(stream).value());
}

void TcpListener::close() {
  if (impl_) impl_->close();
}

}  // namespace os
