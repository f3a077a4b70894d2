// The loopback client's reading of a whole answer from the local backend.
#include <cstdint>
#include <string_view>

#include "platform/os/utf8.hpp"
#include "src/local/local_http.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t MAX_BODY = 1024;
  auto body = tavo::parse_local_answer(answer, MAX_BODY);
  if (!body) return 0;
  // The body is the answer's tail, as sent, after a 2xx status line.
  FUZZ_CHECK(body->size() <= MAX_BODY);
  FUZZ_CHECK(answer.size() >= body->size() + 4);
  FUZZ_CHECK(answer.substr(answer.size() - body->size()) == *body);
  FUZZ_CHECK(answer.substr(answer.size() - body->size() - 4, 4) == "\r\n\r\n");
  FUZZ_CHECK(answer.substr(0, 5) == "HTTP/");
  const std::string_view status_line = answer.substr(0, answer.find("\r\n"));
  const std::size_t space = status_line.find(' ');
  FUZZ_CHECK(space != std::string_view::npos && space + 1 < status_line.size() && status_line[space + 1] == '2');
  FUZZ_CHECK(os::is_valid_utf8(answer));
  return 0;
}
