/*
 * Sends one request to the local backend and turns the answer into a body or nothing. local_http
 * writes the bytes from build_local_request, then collects chunks until the peer closes, under one
 * overall deadline and with size limits checked on the way. The finished bytes go to
 * parse_local_answer, which repeats the body limit because it can also be called on its own.
 */
#include "src/local/local_http.hpp"

#include <algorithm>

#include "platform/os/net.hpp"
#include "platform/os/utf8.hpp"

namespace tavo {
namespace {

constexpr std::string_view HEADER_END = "\r\n\r\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/<version> <three digits>" followed by the end of the line, a space or
// the end of the header block.
std::optional<std::string_view> status_code(std::string_view header_block) {
  // A block that is only a status line has no "\r\n" left, as the caller cut the end marker off.
  // find then gives npos and substr takes the whole block.
  auto line_end = header_block.find("\r\n");
  std::string_view line = header_block.substr(0, line_end);
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2])) return std::nullopt;
  // "HTTP/1.1 200" and "HTTP/1.1 200 OK" pass; "HTTP/1.1 2000" stops here, so its first three
  // digits can't be taken for a code.
  if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
  return rest.substr(0, 3);
}

}  // namespace

std::string build_local_request(std::uint16_t port, const std::string& token, std::string_view method,
                                std::string_view path, std::optional<std::string_view> body) {
  // No body and an empty body give the same request, with "Content-Length: 0".
  std::string_view content = body.value_or(std::string_view{});
  std::string out;
  out.reserve(256 + content.size());
  out.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  out.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  out.append("X-Tavo-Shell: ").append(token).append("\r\n");
  out.append("X-Requested-With: tavo\r\n");
  out.append("Content-Type: application/json\r\n");
  out.append("Content-Length: ").append(std::to_string(content.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(content);
  return out;
}

std::optional<std::string> parse_local_answer(std::string_view answer, std::size_t max_body) {
  // Covers headers and body alike: one invalid byte anywhere discards the whole answer.
  if (!os::is_valid_utf8(answer)) return std::nullopt;
  auto end = answer.find(HEADER_END);
  if (end == std::string_view::npos) return std::nullopt;
  auto code = status_code(answer.substr(0, end));
  if (!code || (*code)[0] != '2') return std::nullopt;
  // The body as sent: the backend is asked to close, not to chunk.
  std::string_view body = answer.substr(end + HEADER_END.size());
  if (body.size() > max_body) return std::nullopt;
  return std::string(body);
}

std::optional<std::string> local_http(std::uint16_t port, const std::string& token, std::string_view method,
                                      std::string_view path, std::optional<std::string_view> body,
                                      const LocalHttpLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.deadline;
  // Rounds up, so a remainder of 0.4 ms still counts as 1 ms. Zero or less therefore means that
  // the deadline has really passed.
  auto left = [&] { return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()); };
  auto connected = os::TcpStream::connect("127.0.0.1", port, std::min(limits.connect_timeout, limits.deadline));
  if (!connected) return std::nullopt;
  os::TcpStream stream = std::move(connected).value();
  if (!stream.write_all(build_local_request(port, token, method, path, body))) return std::nullopt;

  std::string answer;
  std::size_t header_end = std::string::npos;
  char buffer[8192];
  for (;;) {
    // Each wait is cut to what remains: with the default limits, 4 s after the start a read gets 1
    // s instead of 3 s.
    auto wait = std::min(limits.read_timeout, left());
    if (wait <= std::chrono::milliseconds::zero()) return std::nullopt;
    auto got = stream.read_some(buffer, sizeof buffer, wait);
    if (!got) return std::nullopt;
    // Zero bytes mark the peer's close, the only way out of the loop that leads to parsing.
    if (*got == 0) break;
    answer.append(buffer, *got);
    // Stop reading an answer that can't be taken anyway.
    if (header_end == std::string::npos) {
      // The marker may be split between two chunks, so the search goes back three bytes. With 100
      // bytes held and 50 new ones it starts at 97, not at 0, which avoids rescanning a long
      // header.
      header_end = answer.find(HEADER_END, answer.size() > *got + 3 ? answer.size() - *got - 3 : 0);
      if (header_end == std::string::npos && answer.size() > limits.max_header) return std::nullopt;
    }
    // The subtraction can't wrap: a found header_end means that the marker's four bytes are in
    // answer too.
    if (header_end != std::string::npos && answer.size() - header_end - HEADER_END.size() > limits.max_body) {
      return std::nullopt;
    }
  }
  stream.close();
  return parse_local_answer(answer, limits.max_body);
}

}  // namespace tavo
