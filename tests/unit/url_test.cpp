// The URL parser's data accessors, form-urlencoded handling and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

using url::HostKind;

struct HostCase {
  std::string input;
  std::optional<HostKind> kind;  // nothing: the parse must fail
  std::string hostname;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
};

TEST(UrlParts, HostKindPortAndPath) {
  const std::vector<HostCase> cases = {
      {"HTTP://Example.COM:8080/a/b", HostKind::Domain, "example.com", 8080, {"a", "b"}},
      {"https://example.com:443/", HostKind::Domain, "example.com", std::nullopt, {""}},
      {"http://h:0080", HostKind::Domain, "h", std::nullopt, {""}},
      {"ws://h:65535", HostKind::Domain, "h", 65535, {""}},
      {"ws://h:65536", std::nullopt, "", std::nullopt, {}},
      {"http://h:8a/", std::nullopt, "", std::nullopt, {}},
      // IPv4 in every number form, with the last part spanning the rest.
      {"http://0x7f.1/", HostKind::IPv4, "127.0.0.1", std::nullopt, {""}},
      {"http://0300.0250.0.1", HostKind::IPv4, "192.168.0.1", std::nullopt, {""}},
      {"http://3232235521.", HostKind::IPv4, "192.168.0.1", std::nullopt, {""}},
      {"http://192.168.257", HostKind::IPv4, "192.168.1.1", std::nullopt, {""}},
      {"http://192.168.0.257", std::nullopt, "", std::nullopt, {}},
      {"http://1.2.3.08", std::nullopt, "", std::nullopt, {}},
      {"http://1.2.3.4.5", std::nullopt, "", std::nullopt, {}},
      {"http://4294967296", std::nullopt, "", std::nullopt, {}},
      {"http://99999999999999999999999999", std::nullopt, "", std::nullopt, {}},
      {"http://foo.0x", std::nullopt, "", std::nullopt, {}},
      {"http://1.2.3.4.example", HostKind::Domain, "1.2.3.4.example", std::nullopt, {""}},
      // IPv6: the first longest zero run is compressed, embedded IPv4 rewritten.
      {"http://[0:0:1:0:0:1:0:0]:81/", HostKind::IPv6, "[::1:0:0:1:0:0]", 81, {""}},
      {"http://[1:0:0:2:0:0:0:3]", HostKind::IPv6, "[1:0:0:2::3]", std::nullopt, {""}},
      {"http://[::FFFF:192.168.0.1]", HostKind::IPv6, "[::ffff:c0a8:1]", std::nullopt, {""}},
      {"http://[1::2::3]", std::nullopt, "", std::nullopt, {}},
      // Internationalised domains: non-transitional (ß kept), symbols allowed,
      // a joiner outside its context rejected.
      {"http://Bücher.example/", HostKind::Domain, "xn--bcher-kva.example", std::nullopt, {""}},
      {"http://faß.de", HostKind::Domain, "xn--fa-hia.de", std::nullopt, {""}},
      {"http://\xF0\x9F\x92\xA9.la", HostKind::Domain, "xn--ls8h.la", std::nullopt, {""}},
      {"http://a\xE2\x80\x8D" "b.de", std::nullopt, "", std::nullopt, {}},
      {"http://example\xE3\x80\x82" "com", HostKind::Domain, "example.com", std::nullopt, {""}},
      {"http://xn--a.com", std::nullopt, "", std::nullopt, {}},
      // Other schemes: opaque, empty and absent hosts.
      {"foo://H%C3%A9st:12/x", HostKind::Opaque, "H%C3%A9st", 12, {"x"}},
      {"foo:///x/", HostKind::Empty, "", std::nullopt, {"x", ""}},
      {"foo:/a/../b", HostKind::None, "", std::nullopt, {"b"}},
      {"file://localhost/C|/x/../..", HostKind::Empty, "", std::nullopt, {"C:", ""}},
      {"file://server/share", HostKind::Domain, "server", std::nullopt, {"share"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    ASSERT_EQ(u.has_value(), c.kind.has_value()) << (u ? u->href() : "failure");
    if (!u) continue;
    EXPECT_EQ(u->host_kind(), *c.kind);
    EXPECT_EQ(u->hostname(), c.hostname);
    EXPECT_EQ(u->port_number(), c.port);
    EXPECT_EQ(u->path_segments(), c.path);
    EXPECT_FALSE(u->has_opaque_path());
  }
}

// Domains go through UTS #46 non-transitional processing with the hyphen and
// DNS length checks off and the Bidi and joiner checks on; the expected ASCII
// forms are the Punycode of the label after mapping.
TEST(UrlHosts, DomainToAscii) {
  const std::string LONG_LABEL = std::string("\u00FC") + std::string(70, 'a');
  // Long enough to be converted in several pieces.
  std::string long_name, long_name_ascii;
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 20; ++j) long_name += "\u00FC";
    long_name += ".";
    long_name_ascii += "xn--tdaaaaaaaaaaaaaaaaaaaa.";
  }
  // normaliz.dll cannot turn its hyphen and length checks off, and under wine
  // it checks neither Bidi rules nor leading marks; the Windows build accepts
  // joiners nowhere.
  constexpr bool WINDOWS_GAP = true;
  struct Case {
    std::string host;
    std::optional<std::string> ascii;  // nothing: the parse must fail
    bool windows_gap = false;
  };
  const std::vector<Case> cases = {
      // Hyphens anywhere, "--" in the third and fourth positions included.
      {"a\u2020--", "xn--a---kp0a", WINDOWS_GAP},
      {"-\u2020", "xn----xhn"},
      {"ab--\u00FC.com", "xn--ab---3ra.com", WINDOWS_GAP},
      // Longer than DNS allows, per label and for the whole name.
      {LONG_LABEL + ".com", "xn--" + std::string(70, 'a') + "-tgh.com", WINDOWS_GAP},
      {long_name + "com", long_name_ascii + "com"},
      // Capital sharp s maps to ß, which non-transitional processing keeps.
      {"FA\u1E9E.de", "xn--fa-hia.de"},
      {"xn--zca.de", "xn--zca.de"},
      {"XN--ZCA.de", "xn--zca.de"},
      // Empty labels and the trailing dot stay as they are.
      {"\u00FC..b", "xn--tda..b"},
      {".\u00FC", ".xn--tda"},
      {"\u00FC.", "xn--tda."},
      {"xn--tda..b.", "xn--tda..b."},
      {"\u3002", "."},
      {"\u00FC\uFF0Eb\uFF61c\u3002", "xn--tda.b.c."},
      // A name that maps to nothing is no host.
      {"\u00AD", std::nullopt},
      // Right-to-left labels: every label of such a name must meet the Bidi
      // rule, ASCII ones and existing A-labels included.
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
      {"0a.\u05D0", std::nullopt, WINDOWS_GAP},
      {"0a.xn--4db", std::nullopt, WINDOWS_GAP},
      {long_name + "\u05D0", long_name_ascii + "xn--4db"},
      {"0a." + long_name + "\u05D0", std::nullopt, WINDOWS_GAP},
      {"\u05D0." + long_name + "0a", std::nullopt, WINDOWS_GAP},
      {"\u05D0a", std::nullopt, WINDOWS_GAP},
      {"a\u05D0", std::nullopt, WINDOWS_GAP},
      // Joiners only where their context allows them.
      {"\u0628\u200C\u0628", "xn--ngba799q", WINDOWS_GAP},
      {"\u0915\u094D\u200D", "xn--11b6iy14e", WINDOWS_GAP},
      {"a\u200Cb", std::nullopt},
      {"a\u200Db", std::nullopt},
      // "xn--" labels must decode to a valid label in mapped form that is not
      // itself an A-label and is not plain ASCII.
      {"xn--", std::nullopt},
      {"xn--a_b.com", std::nullopt},
      {"xn--\u00E4.com", std::nullopt},
      {"xn--abc-.com", std::nullopt},
      {"xn--wca.com", std::nullopt},
      {"xn--xn---ooa.com", std::nullopt},
      // No label begins with a combining mark.
      {"\u0300a", std::nullopt, WINDOWS_GAP},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    if (c.windows_gap) continue;
#endif
    SCOPED_TRACE(c.host);
    auto u = url::parse("http://" + c.host + "/");
    EXPECT_EQ(u.has_value(), c.ascii.has_value()) << (u ? u->href() : "failure");
    if (!u || !c.ascii) continue;
    EXPECT_EQ(u->host_kind(), HostKind::Domain);
    EXPECT_EQ(u->hostname(), *c.ascii);
  }
}

TEST(UrlParts, OpaquePathQueryAndFragment) {
  auto u = url::parse("mailto:Someone@Example.com?subject=a b#x y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host_kind(), HostKind::None);
  EXPECT_TRUE(u->has_opaque_path());
  EXPECT_EQ(u->path_segments(), std::vector<std::string>{"Someone@Example.com"});
  EXPECT_EQ(u->query(), "subject=a%20b");
  EXPECT_EQ(u->fragment(), "x%20y");

  auto plain = url::parse("https://h/p");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->query().has_value());
  EXPECT_FALSE(plain->fragment().has_value());
  auto empty = url::parse("https://h/p?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->href(), "https://h/p?#");
}

TEST(UrlParts, StringBaseThatFailsFailsTheParse) {
  EXPECT_FALSE(url::parse("a", std::string_view("not a url")));
  auto u = url::parse("../c?q", std::string_view("http://h/a/b/"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "http://h/a/c?q");
}

// Invalid UTF-8 is decoded with one U+FFFD per maximal invalid subpart.
TEST(UrlBadInput, InvalidUtf8AndNul) {
  const std::string FFFD = "%EF%BF%BD";
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"http://h/\xFF", "/" + FFFD},
      {"http://h/\xC0\xAF", "/" + FFFD + FFFD},                 // overlong
      {"http://h/\xED\xA0\x80", "/" + FFFD + FFFD + FFFD},      // surrogate
      {"http://h/\xE2\x82", "/" + FFFD},                        // truncated at the end
      {"http://h/\xE2\x82z", "/" + FFFD + "z"},                 // truncated before ASCII
      {"http://h/\xF4\x90\x80\x80", "/" + FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"http://h/\xC3\xA9", "/%C3%A9"},
      {std::string("http://h/a\0b", 12), "/a%00b"},
      {std::string("\0\x01 http://h/x \0", 15), "/x"},
  };
  for (const auto& [input, pathname] : paths) {
    SCOPED_TRACE(input);
    auto u = url::parse(input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->pathname(), pathname);
  }
  EXPECT_FALSE(url::parse("http://h\xFF/"));  // U+FFFD is not a valid host code point
  EXPECT_FALSE(url::parse(std::string("http://a\0b/", 11)));
  EXPECT_FALSE(url::parse(std::string("foo://a\0b/", 10)));
  auto q = url::parse(std::string("foo:x?\xFF\0#\x80", 10));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->query(), FFFD + "%00");
  EXPECT_EQ(q->fragment(), FFFD);
}

TEST(UrlBadInput, HugeInputsAndDeepDotSegments) {
  const size_t MIB = 1 << 20;
  std::string long_path = "http://h/";
  while (long_path.size() < MIB) long_path += "ab/";
  auto u = url::parse(long_path);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path_segments().size(), (MIB - 9 + 2) / 3 + 1);

  std::string dots = "http://h/a/b/";
  while (dots.size() < MIB) dots += "../";
  dots += "x";
  u = url::parse(dots);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "http://h/x");

  // Against a deep base, the relative reference climbs out of every segment.
  std::string deep_base = "http://h";
  for (int i = 0; i < 100000; ++i) deep_base += "/d";
  std::string up;
  for (int i = 0; i < 100001; ++i) up += "%2e%2E/";
  u = url::parse(up + "y", std::string_view(deep_base));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "http://h/y");

  // Many "@" make the authority rewind once; the host is what follows the last.
  std::string ats = "http://" + std::string(MIB, '@') + "h/";
  u = url::parse(ats);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->hostname(), "h");
  EXPECT_EQ(u->username().size(), 3 * (MIB - 1));

  for (const std::string& failing :
       {"http://" + std::string(MIB, '['), "http://h:" + std::string(MIB, '9'),
        "http://" + std::string(MIB, '%'), "http://[" + std::string(MIB, ':') + "]"}) {
    EXPECT_FALSE(url::parse(failing));
  }
  // Both UTS #46 back ends refuse a label too long for their Punycode step
  // (ICU: 1000 code points; Windows: 255 bytes), and must do so quickly.
  std::string long_idn = "http://";
  while (long_idn.size() < MIB) long_idn += "\xC3\xA9";
  EXPECT_FALSE(url::parse(long_idn + ".com/"));
  EXPECT_FALSE(url::parse("http://xn--" + std::string(MIB, 'a') + "/"));

  auto long_host = url::parse("http://" + std::string(MIB, 'a') + ".com/");
  ASSERT_TRUE(long_host);
  EXPECT_EQ(long_host->hostname().size(), MIB + 4);
}

struct FormCase {
  std::string input;
  url::FormPairs pairs;
};

TEST(FormUrlencoded, Parse) {
  const std::vector<FormCase> cases = {
      {"", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a&=&b=", {{"a", ""}, {"", ""}, {"b", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},
      {"code=1&code=2", {{"code", "1"}, {"code", "2"}}},
      {"n=%E2%82%AC%FF", {{"n", "\xE2\x82\xAC\xEF\xBF\xBD"}}},
      {"n=\xC3", {{"n", "\xEF\xBF\xBD"}}},
      {std::string("a=%00\0", 6), {{"a", std::string("\0\0", 2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(url::parse_form_urlencoded(c.input), c.pairs);
  }
}

TEST(FormUrlencoded, SerializeAndRoundTrip) {
  const url::FormPairs pairs = {{"a b", "c&d=\xC3\xA9*-._~!'()"}, {"", ""}, {"x\xFF", "+%"}};
  const std::string text = url::serialize_form_urlencoded(pairs);
  EXPECT_EQ(text, "a+b=c%26d%3D%C3%A9*-._%7E%21%27%28%29&=&x%EF%BF%BD=%2B%25");
  url::FormPairs expected = pairs;
  expected[2].first = "x\xEF\xBF\xBD";
  EXPECT_EQ(url::parse_form_urlencoded(text), expected);
  EXPECT_EQ(url::serialize_form_urlencoded({}), "");
}

}  // namespace
