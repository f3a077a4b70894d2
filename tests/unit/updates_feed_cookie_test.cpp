// Which cookies go with the feed request, and when the endpoints allow any.
#include <gtest/gtest.h>

#include "src/updates/feed_cookie.hpp"

using updates::endpoints_on_service_host;
using updates::feed_cookie_value;

namespace {
// The domain is the same for each cookie made here, so the cases below differ only in name and
// value.
shell::Cookie cookie(std::string name, std::string value) {
  shell::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "service.example";
  return c;
}
}  // namespace

// A header is expected only when a cookie is named exactly CF_Authorization; its value may be
// empty. Once that cookie is there, the others go along too, in their given order and with values
// unescaped, so "tok=en" and "x y" stay as they are.
TEST(FeedCookie, HeaderTable) {
  struct Case { const char* what; std::vector<shell::Cookie> cookies; std::optional<std::string> header; };
  const Case cases[] = {
      {"gateway cookie second of three",
       {cookie("a", "1"), cookie("CF_Authorization", "tok=en"), cookie("b", "x y")},
       "a=1; CF_Authorization=tok=en; b=x y"},
      {"gateway cookie alone", {cookie("CF_Authorization", "")}, "CF_Authorization="},
      {"name differs in case", {cookie("cf_authorization", "t")}, std::nullopt},
      {"no gateway cookie", {cookie("a", "1"), cookie("b", "2")}, std::nullopt},
      {"no cookies", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_cookie_value(c.cookies), c.header) << c.what;
  // cookie_pairs has no such condition: neither cookie here is the gateway's, yet both come out,
  // quotes included.
  EXPECT_EQ(updates::cookie_pairs({cookie("a", "\"q\""), cookie("b", "")}),
            (std::vector<std::string>{"a=\"q\"", "b="}));
}

// One endpoint elsewhere is enough for false, and so is an empty list. Port, path and letter case
// of the host don't matter, but a subdomain counts as another host.
TEST(FeedCookie, EndpointsOnServiceHost) {
  const std::string host = "service.example";
  struct Case { const char* settings; bool on_host; };
  const Case cases[] = {
      {R"({"endpoints": ["https://service.example/native/latest.json"]})", true},
      {R"({"endpoints": ["https://service.example:8443/other?x=1"]})", true},
      {R"({"endpoints": ["https://SERVICE.Example/native/latest.json"]})", true},
      {R"({"endpoints": ["https://service.example/a", "https://service.example/b"]})", true},
      {R"({"endpoints": ["https://service.example/a", "https://other.example/b"]})", false},
      {R"({"endpoints": ["https://other.example/native/latest.json"]})", false},
      {R"({"endpoints": ["https://sub.service.example/"]})", false},
      {R"({"endpoints": [42]})", false},
      {R"({"endpoints": ["not a url"]})", false},
      {R"({"endpoints": []})", false},
      {R"({"endpoints": "https://service.example/"})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    auto settings = nlohmann::json::parse(c.settings);
    EXPECT_EQ(endpoints_on_service_host(&settings, host), c.on_host) << c.settings;
  }
  // A null pointer is a valid argument and answers false.
  EXPECT_FALSE(endpoints_on_service_host(nullptr, host));
}
