// The blocking HTTP/1.1 client for the local backend on 127.0.0.1: one
// request per fresh connection, the token in "X-Tavo-Shell", the body of a 2xx
// answer or nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

// The longest any one call may take, from connecting to the last byte: a
// backend that trickles its answer must not hold a caller longer than this.
inline constexpr std::chrono::milliseconds LOCAL_HTTP_DEADLINE = std::chrono::seconds(5);

struct LocalHttpLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(2);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(3);  // for each wait for data
  std::chrono::milliseconds deadline = LOCAL_HTTP_DEADLINE;          // for the whole call
  std::size_t max_header = 64 * 1024;
  std::size_t max_body = 1024 * 1024;
};

// The request's bytes.
std::string build_local_request(std::uint16_t port, const std::string& token, std::string_view method,
                                std::string_view path, std::optional<std::string_view> body);

// The body of a complete answer (everything the backend sent before closing)
// when its status is 2xx; nothing for any other or malformed answer.
std::optional<std::string> parse_local_answer(std::string_view answer,
                                              std::size_t max_body = LocalHttpLimits{}.max_body);

// Failures carry no detail: callers treat every one the same. Never takes
// longer than limits.deadline.
std::optional<std::string> local_http(std::uint16_t port, const std::string& token, std::string_view method,
                                      std::string_view path, std::optional<std::string_view> body,
                                      const LocalHttpLimits& limits = {});

}  // namespace tavo
