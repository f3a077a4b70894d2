/*
 * Checks the text of an HTTP/1.1 request to a loopback server and the reading of its answer. Both
 * functions work on strings alone, so no server or socket is needed.
 */
#include <gtest/gtest.h>

#include "src/local/local_http.hpp"

namespace tavo {
namespace {

// Fixes header order, line endings and the closing blank line; a request without a body still
// announces a length of 0.
TEST(LocalRequest, ExactBytes) {
  const std::string token(64, 'a');
  EXPECT_EQ(build_local_request(4100, token, "GET", "/api/operator/desktop/overlay", std::nullopt),
            "GET /api/operator/desktop/overlay HTTP/1.1\r\n"
            "Host: 127.0.0.1:4100\r\n"
            "X-Tavo-Shell: " + token + "\r\n"
            "X-Requested-With: tavo\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 0\r\n"
            "Connection: close\r\n"
            "\r\n");
  // The length counts bytes, not characters.
  std::string body = "{\"name\":\"caf\u00E9\"}";
  // {"name":"café"} has 15 characters, but é takes two bytes in UTF-8, so the length must be 16.
  std::string post = build_local_request(1, token, "POST", "/api/local/backups", body);
  EXPECT_NE(post.find("\r\nContent-Length: 16\r\n"), std::string::npos) << post;
  EXPECT_EQ(post.substr(post.size() - body.size()), body);
  EXPECT_EQ(post.find("POST /api/local/backups HTTP/1.1\r\n"), 0u);
}

// A three-digit status from 200 to 299 yields the body exactly as sent, with chunk framing and
// spaces left in. The text must be valid UTF-8 throughout, headers included.
TEST(LocalAnswer, StatusAndBody) {
  struct Case {
    const char* name;
    std::string answer;
    // Empty optional and empty string differ: the 204 row succeeds with "", while a failed or
    // malformed answer gives nullopt.
    std::optional<std::string> want;
  } cases[] = {
      {"200 json", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"show\":true}", "{\"show\":true}"},
      {"204 empty", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"no reason, runs into next header", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"reason only status line", "HTTP/1.0 299 Whatever\r\n\r\nx", "x"},
      {"chunked kept as sent", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "2\r\n{}\r\n0\r\n\r\n"},
      {"body kept untrimmed", "HTTP/1.1 200 OK\r\n\r\n  a \r\n", "  a \r\n"},
      {"non-ASCII body", "HTTP/1.1 200 OK\r\n\r\n{\"t\":\"\u00E9\u2192\"}", "{\"t\":\"\u00E9\u2192\"}"},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n{\"show\":true}", std::nullopt},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n{}", std::nullopt},
      {"302", "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", std::nullopt},
      {"line feeds only", "HTTP/1.1 200 OK\nContent-Length: 2\n\n{}", std::nullopt},
      {"no header end", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid UTF-8 in body", "HTTP/1.1 200 OK\r\n\r\n{\"a\":\"\xC3\"}", std::nullopt},
      {"invalid UTF-8 in header", "HTTP/1.1 200 OK\r\nX: \xFF\r\n\r\n{}", std::nullopt},
      {"not HTTP", "200 OK\r\n\r\n{}", std::nullopt},
      {"garbage word", "HELLO 200 OK\r\n\r\n{}", std::nullopt},
      {"no space", "HTTP/1.1\r\n\r\n{}", std::nullopt},
      {"two spaces", "HTTP/1.1  200 OK\r\n\r\n{}", std::nullopt},
      {"short code", "HTTP/1.1 2 OK\r\n\r\n{}", std::nullopt},
      {"long code", "HTTP/1.1 2000 OK\r\n\r\n{}", std::nullopt},
      {"letters", "HTTP/1.1 2xx OK\r\n\r\n{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_answer(c.answer), c.want) << c.name;
}

// The cap is inclusive and counts the body alone: the 19-byte head already exceeds 10, yet a body
// of 10 passes. A body of 11 is rejected, not shortened.
TEST(LocalAnswer, BodyCap) {
  std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(parse_local_answer(head + std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(parse_local_answer(head + std::string(11, 'a'), 10), std::nullopt);
}

}  // namespace
}  // namespace tavo
