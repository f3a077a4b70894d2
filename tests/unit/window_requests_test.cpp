// The backend's window answers: strict JSON, the overlay flag and position,
// dock validation and clamping, preview entries and the navigation rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/local/window_requests.hpp"

namespace tavo {
namespace {

// The parser is strict about what surrounds the one document. Space, tab, CR and LF may come
// before or after it, but a form feed or a second document fails the whole body. Only one
// byte-order mark is skipped, so two of them fail. A byte that is not valid UTF-8 fails even
// inside a string. The row with the escaped quote checks that the string is still open at the
// brackets, so they do not count as arrays.
TEST(BackendJson, AcceptsOneDocumentFollowedOnlyByBlanks) {
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"show":true})", true},
      {" \t\r\n{\"show\":true} \t\r\n", true},
      {R"({"show":true}x)", false},
      {R"({"show":true}{})", false},
      {"{\"show\":true}\f", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", true},  // a byte-order mark before the document is skipped
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {R"({"a":"\"[[[[["})", true},
      {"{\"a\":\"\xFF\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_backend_json(c.body).has_value(), c.ok) << c.body;
}

// The limit is inclusive: 128 open arrays still parse and 129 do not.
TEST(BackendJson, StopsAt128Levels) {
  // Builds balanced brackets, so nested(3) is "[[[]]]" and only the depth can make the parse fail.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_backend_json(nested(128)));
  EXPECT_FALSE(parse_backend_json(nested(129)));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_backend_json("[\"" + std::string(500, '[') + "\"]"));
}

// overlay_wanted reads show from the top-level object and converts nothing: the text "true", the
// number 1 and null all count as no. An array around the object, a bare true or a show one object
// deeper is not searched either.
TEST(Overlay, OnlyTheBooleanTrueOfShowAsksForIt) {
  struct Case {
    const char* body;
    bool wanted;
  };
  const Case cases[] = {
      {R"({"show":true})", true},
      {R"({"show":true,"extra":[1,2]})", true},
      {R"({"show":false})", false},
      {R"({"show":"true"})", false},
      {R"({"show":1})", false},
      {R"({"show":null})", false},
      {R"({})", false},
      {R"([{"show":true}])", false},
      {R"(true)", false},
      {R"({"overlay":{"show":true}})", false},
  };
  for (const auto& c : cases) {
    auto value = parse_backend_json(c.body);
    // Every body here is valid JSON, so a false below comes from overlay_wanted and not from a
    // failed parse. The assertion also guards the dereference on the next line.
    ASSERT_TRUE(value) << c.body;
    EXPECT_EQ(overlay_wanted(*value), c.wanted) << c.body;
  }
}

// The first three rows fit (first number / second number - 460) / 2. For 2560 and 2 that is (1280
// - 460) / 2 = 410, and for 1366 and 1.25 it is (1092.8 - 460) / 2 = 316.4. With 800 and 2 the
// result would be (400 - 460) / 2 = -30, which is held at 0. A zero divisor also gives 0, while
// having no monitor at all gives 200.
TEST(Overlay, CentresOnThePrimaryMonitor) {
  struct Case {
    std::optional<PrimaryMonitor> monitor;
    double x;
  };
  const Case cases[] = {
      {PrimaryMonitor{2560, 2}, 410},
      {PrimaryMonitor{1920, 1}, 730},
      {PrimaryMonitor{1366, 1.25}, 316.4},
      {PrimaryMonitor{800, 2}, 0},
      {PrimaryMonitor{0, 0}, 0},
      {PrimaryMonitor{1920, 0}, 0},
      {std::nullopt, 200},
  };
  // Compares within a few units of the last place, since a result such as 316.4 has no exact
  // double.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(overlay_x(c.monitor), c.x);
}

TEST(Overlay, ReportBodiesHaveNoSpaces) {
  EXPECT_EQ(overlay_report_body(true), R"({"visible":true})");
  EXPECT_EQ(overlay_report_body(false), R"({"visible":false})");
}

// Wraps the text as the value of "dock" and sends it through the real parser, so the dock tests
// cover the same path from text to request.
std::optional<DockRequest> dock_from(const std::string& dock_json) {
  auto value = parse_backend_json(R"({"dock":)" + dock_json + "}");
  // Without this failure a typing error in a row that expects no dock would pass unnoticed,
  // because nullopt is also the answer for a refused dock. ASSERT_TRUE cannot be used here, as it
  // returns void.
  if (!value) ADD_FAILURE() << "not JSON: " << dock_json;
  return value ? dock_request(*value) : std::nullopt;
}

TEST(Dock, DescribesADockOnlyWhenEveryRuleHolds) {
  // This URL and the geometry below satisfy every rule, so a refused row built from them fails
  // because of the part it changes or leaves out.
  const std::string url = R"("url":"https://example.org/a")";
  const std::string geometry = R"("x":10,"y":0,"w":300,"h":200)";
  struct Case {
    std::string dock;
    bool shown;
  };
  // A mode that is missing, null or not a string does not prevent the dock, but a string must be
  // exactly "inline". By contrast visible must be the boolean true. The host of the embedded pages
  // is recognised in other letter case and with a trailing dot, so APP.localhost. is refused too.
  const Case cases[] = {
      {R"({"visible":true,)" + url + "," + geometry + "}", true},
      {R"({"visible":true,"mode":"inline",)" + url + "," + geometry + "}", true},
      {R"({"visible":true,"mode":null,)" + url + "," + geometry + "}", true},
      {R"({"visible":true,"mode":3,)" + url + "," + geometry + "}", true},
      {R"({"visible":true,"mode":"Inline",)" + url + "," + geometry + "}", false},
      {R"({"visible":true,"mode":"floating",)" + url + "," + geometry + "}", false},
      {R"({"visible":false,)" + url + "," + geometry + "}", false},
      {R"({)" + url + "," + geometry + "}", false},
      {R"({"visible":null,)" + url + "," + geometry + "}", false},
      {R"({"visible":1,)" + url + "," + geometry + "}", false},
      {R"({"visible":"true",)" + url + "," + geometry + "}", false},
      {R"({"visible":true,)" + geometry + "}", false},
      {R"({"visible":true,"url":"/relative",)" + geometry + "}", false},
      {R"({"visible":true,"url":"file:///etc/passwd",)" + geometry + "}", false},
      {R"({"visible":true,"url":"about:blank",)" + geometry + "}", true},
      {R"({"visible":true,"url":"about:srcdoc",)" + geometry + "}", false},
      {R"({"visible":true,"url":"shell://app.localhost/index.html",)" + geometry + "}", false},
      {R"({"visible":true,"url":"http://APP.localhost./index.html",)" + geometry + "}", false},
      {R"({"visible":true,)" + url + R"(,"x":"10","y":0,"w":300,"h":200})", false},
      {R"({"visible":true,)" + url + R"(,"y":0,"w":300,"h":200})", false},
      {R"({"visible":true,)" + url + R"(,"x":0,"y":0,"w":39.9,"h":200})", false},
      {R"({"visible":true,)" + url + R"(,"x":0,"y":0,"w":300,"h":39})", false},
      {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dock_from(c.dock).has_value(), c.shown) << c.dock;
  // These values skip the wrapper: one is not an object and the other has no "dock" key. Both must
  // give no dock rather than throw.
  EXPECT_FALSE(dock_request(Json::array()));
  EXPECT_FALSE(dock_request(Json::object()));
}

// Scheme and host come back in lower case and an empty path becomes "/". A negative x is kept, so
// a dock may start left of the origin. A width and height of exactly 40 pass, whereas 39.9 and 39
// are refused in the table above, so the minimum is inclusive.
TEST(Dock, KeepsGeometryAndNormalisesTheUrl) {
  auto dock = dock_from(R"({"visible":true,"url":"HTTPS://Example.org","x":-20,"y":0.5,"w":40,"h":40})");
  ASSERT_TRUE(dock);
  EXPECT_EQ(dock->url_text, "https://example.org/");
  EXPECT_DOUBLE_EQ(dock->x, -20);
  EXPECT_DOUBLE_EQ(dock->y, 0.5);
  EXPECT_DOUBLE_EQ(dock->w, 40);
  EXPECT_DOUBLE_EQ(dock->h, 40);
}

// Oversized numbers are pulled to the limit, not refused, unlike sizes that are too small.
// Position is limited on both sides, so -1e12 becomes -DOCK_MAX_EXTENT. All four inputs are finite
// doubles.
TEST(Dock, ClampsGeometryBeyondAnyScreen) {
  auto dock = dock_from(R"({"visible":true,"url":"https://example.org","x":-1e12,"y":1e300,"w":5e9,"h":1e300})");
  ASSERT_TRUE(dock);
  EXPECT_DOUBLE_EQ(dock->x, -DOCK_MAX_EXTENT);
  EXPECT_DOUBLE_EQ(dock->y, DOCK_MAX_EXTENT);
  EXPECT_DOUBLE_EQ(dock->w, DOCK_MAX_EXTENT);
  EXPECT_DOUBLE_EQ(dock->h, DOCK_MAX_EXTENT);
}

// Any http or https host is allowed except app.localhost, which is refused under https as well as
// under its own scheme. Of the about: pages only about:blank passes, with or without a fragment.
// Text that does not parse as a URL is refused.
TEST(Dock, NavigationRule) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://example.org/", true},      {"https://127.0.0.1:9/x", true}, {"about:blank", true},
      {"about:blank#top", true},          {"about:config", false},        {"file:///tmp/x", false},
      {"javascript:alert(1)", false},     {"data:text/html,hi", false},   {"shell://app.localhost/", false},
      {"https://app.localhost/x", false}, {"tavo://chat?id=1", false},    {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dock_url_allowed(c.url), c.allowed) << c.url;
}

// The port is a Json value and not an int, so rows can pass a string, a fraction or 8080.0, which
// is refused although it equals 8080.
Json entry(const std::string& id, const Json& port, const std::string& url) {
  return Json{{"id", id}, {"port", port}, {"url", url}};
}

TEST(Preview, ValidEntries) {
  const std::string id(32, 'a');
  struct Case {
    Json entry;
    bool valid;
  };
  // The id made of dots and slashes is also 32 characters long, so it is refused for its
  // characters and not its length.
  const Case cases[] = {
      {entry(id, 8080, "http://127.0.0.1:8080/"), true},
      {entry("0123456789ABCDEFabcdef0123456789", 8080, "http://127.0.0.1:8080/app?x=1"), true},
      {entry(std::string(31, 'a'), 8080, "http://127.0.0.1:8080/"), false},
      {entry(std::string(33, 'a'), 8080, "http://127.0.0.1:8080/"), false},
      {entry(std::string(31, 'a') + "g", 8080, "http://127.0.0.1:8080/"), false},
      {entry("../../../../windows/x/aaaaaaaaaa", 8080, "http://127.0.0.1:8080/"), false},
      {entry(id, -1, "http://127.0.0.1:8080/"), false},
      {entry(id, 70000, "http://127.0.0.1:8080/"), false},
      {entry(id, 8080.5, "http://127.0.0.1:8080/"), false},
      {entry(id, 8080.0, "http://127.0.0.1:8080/"), false},
      {entry(id, "8080", "http://127.0.0.1:8080/"), false},
      {entry(id, 65535, "http://127.0.0.1:65535/"), true},
      {entry(id, 80, "http://127.0.0.1:80/"), false},
      {entry(id, 8080, "https://127.0.0.1:8080/"), false},
      {entry(id, 8080, "http://localhost:8080/"), false},
      {entry(id, 8080, "http://127.0.0.1/"), false},
      {entry(id, 8080, "http://127.0.0.1:8081/"), false},
      {entry(id, 8080, "about:blank"), false},
      {entry(id, 8080, "/relative"), false},
      {Json{{"id", id}, {"port", 8080}}, false},
      {Json::array({id, 8080}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_preview_item(c.entry).has_value(), c.valid) << c.entry.dump();
}

// The bad entry between two good ones is dropped without ending the list or leaving a gap. The
// upper-case id comes back unchanged, and unrelated keys in the answer are ignored.
TEST(Preview, ItemsKeepListOrderAndSkipBadEntries) {
  const std::string a(32, 'a'), b(32, 'B');
  Json answer{{"windows", Json::array({entry(b, 9001, "http://127.0.0.1:9001/"), entry("bad", 1, "x"),
                                       entry(a, 9002, "http://127.0.0.1:9002/p")})},
              {"other", 1}};
  auto items = preview_items(answer);
  // Stops the test before the indexing below could run past a shorter list.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, b);
  EXPECT_EQ(items[0].port, 9001);
  EXPECT_EQ(items[1].id, a);
  EXPECT_EQ(items[1].url.href(), "http://127.0.0.1:9002/p");
  // A windows value that is missing or not an array, or an answer that is not an object, gives an
  // empty list and no error.
  for (const char* body : {R"({"windows":{}})", R"({})", R"([])", R"({"windows":null})"}) {
    EXPECT_TRUE(preview_items(*parse_backend_json(body)).empty()) << body;
  }
}

TEST(Preview, NavigationRule) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5173/", true},     {"http://127.0.0.1:5173/x?y#z", true}, {"about:blank", true},
      {"about:srcdoc", true},               {"http://127.0.0.1:5174/", false},     {"http://127.0.0.1/", false},
      {"https://127.0.0.1:5173/", false},   {"http://localhost:5173/", false},     {"http://127.0.0.2:5173/", false},
      {"file:///etc/passwd", false},        {"shell://app.localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_url_allowed(c.url, 5173), c.allowed) << c.url;
}

TEST(Preview, TextsOfTheWindowAndItsReports) {
  EXPECT_EQ(preview_title(5173), "Tavo preview \u00B7 127.0.0.1:5173");
  EXPECT_EQ(preview_label("ABCDEF0123456789abcdef0123456789"), "preview-ABCDEF0123456789abcdef0123456789");
  // {"state":"opened"} is 18 bytes: 7 for the quoted key, 8 for the quoted word, and 3 for the
  // braces and colon. An added blank or newline would change the count.
  EXPECT_EQ(preview_report_body(true).size(), 18u);
  EXPECT_EQ(preview_report_body(true), R"({"state":"opened"})");
  EXPECT_EQ(preview_report_body(false), R"({"state":"closed"})");
}

}  // namespace
}  // namespace tavo
