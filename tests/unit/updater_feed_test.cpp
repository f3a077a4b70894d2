// Semantic versions and the reading of the update feed.
#include <gtest/gtest.h>

#include "platform/updater/feed.hpp"
#include "platform/updater/http_get.hpp"
#include "platform/updater/semver.hpp"

using namespace updater;

// Only neighbours are compared, each pair in both directions, so the list must stay sorted from
// lowest to highest. A new version has to go in at its exact place.
TEST(SemVer, PrecedenceOrder) {
  // The close pairs each pin a rule: alpha.1 comes before alpha.beta because a numeric part ranks
  // below one with letters, and beta.2 comes before beta.11 because numbers compare by value, not
  // as text. The last major number is 2^64 - 1, the largest that fits in 64 bits.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0",
                           "18446744073709551615.0.0"};
  // Writing i + 1 on the left keeps ordered[i + 1] in range: 13 versions give 12 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]);
    auto b = parse_semver(ordered[i + 1]);
    // Both must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata after the plus sign has no part in precedence, so +a and +b rank equal.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
}

TEST(SemVer, RefusesWhatIsNotOne) {
  // The last text is 2^64, one more than the largest major number accepted in the order test, so
  // an overflow must be refused and not wrap to 0.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.01.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0+", " 1.0.0", "1.0.0 ", "v1.0.0", "1.0.0-a_b", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  // Leading v letters are accepted by parse_version_tag alone; parse_semver refuses "v1.0.0" in
  // the list above.
  EXPECT_TRUE(parse_version_tag("vv1.0.0"));
  // Leading zeros are refused only in purely numeric parts. 0a and 00a contain a letter, and build
  // metadata such as 001 may start with zeros.
  EXPECT_TRUE(parse_semver("1.0.0-0a.00a+001"));
}

namespace {
// The two entries differ in url and signature, so picking the wrong platform shows up in the
// values. Tests that use this feed count on its version being 18.1.0.
const char* FEED = R"({"version": "18.1.0", "notes": "Fixes.", "pub_date": "2026-01-01",
  "platforms": {"linux-x86_64": {"url": "https://h/l", "signature": "c2ln"},
                "windows-x86_64": {"url": "https://h/w", "signature": "d2lu"}}})";
}

TEST(Feed, PicksThisPlatformsEntry) {
  // The result has two layers: the outer one says whether the feed could be read, the inner one
  // whether there is an update to offer. Both are asserted before the fields are read.
  auto update = read_feed(FEED, "18.0.0", "windows-x86_64");
  ASSERT_TRUE(update) << update.error().message;
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->version, "18.1.0");
  EXPECT_EQ((*update)->url, "https://h/w");
  EXPECT_EQ((*update)->signature, "d2lu");
  EXPECT_EQ((*update)->notes, "Fixes.");
  EXPECT_EQ((*update)->pub_date, "2026-01-01");
}

TEST(Feed, OffersOnlyANewerVersion) {
  struct Case { const char* current; bool offered; };
  // 18.1.0-rc.1 is a pre-release and ranks below 18.1.0, so the release is offered. 18.1.0+other
  // differs only in build metadata, which makes it equal and gives no offer. The current version
  // may carry a leading v.
  for (auto c : {Case{"18.0.0", true}, Case{"18.1.0-rc.1", true}, Case{"v18.0.9", true}, Case{"18.1.0", false},
                 Case{"18.1.0+other", false}, Case{"18.1.1", false}, Case{"19.0.0", false}}) {
    auto update = read_feed(FEED, c.current, "linux-x86_64");
    // Having nothing newer is a success with an empty inner value, not an error, so this must hold
    // for the rows without an offer too.
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update->has_value(), c.offered) << c.current;
  }
}

TEST(Feed, TopLevelEntryAndErrors) {
  auto flat = read_feed(R"({"version":"v2.0.0","url":"https://h/f","signature":"s"})", "1.0.0", "linux-x86_64");
  ASSERT_TRUE(flat && *flat);
  EXPECT_EQ((*flat)->url, "https://h/f");
  // A member left out of the feed comes back as nullopt, not as an empty text.
  EXPECT_EQ((*flat)->notes, std::nullopt);

  // A "platforms" object without this platform falls back to the top-level entry.
  auto fallback = read_feed(R"({"version":"2.0.0","platforms":{"x":{}},"url":"https://h/f","signature":"s"})",
                            "1.0.0", "linux-x86_64");
  ASSERT_TRUE(fallback && *fallback);
  EXPECT_EQ((*fallback)->url, "https://h/f");

  // The body is a std::string because one case has a NUL in the middle, and a C string would hide
  // the garbage after it.
  struct Case { std::string body; const char* error; };
  const Case cases[] = {
      {"", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {std::string(R"({"version":"2.0.0","url":"https://h/f","signature":"s"})") + '\0' + "trailing garbage",
       "not a JSON object"},
      {R"({"url":"u"})", "names no version"},
      {R"({"version":"2.0"})", "not a semantic version"},
      {R"({"version":"2.0.0","platforms":{"x":{"url":"u","signature":"s"}}})", "no entry for linux-x86_64"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u"}}})", "lacks a url or a signature"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":"u"}})", "not an object"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(c.body, "1.0.0", "linux-x86_64");
    ASSERT_FALSE(r) << c.body;
    // The expected text is a fragment, so the wording around it may change without breaking this
    // test.
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

// A member of the wrong type is named in the error; no guess, no exception.
TEST(Feed, WrongTypeNamesTheMember) {
  // A valid url and signature are added to most bodies, so the member under test is the only thing
  // wrong with them.
  const std::string entry = R"("url":"https://h/f","signature":"s")";
  struct Case { std::string body; std::string error; };
  // The last body has no "platforms" object, so its top-level members serve as the entry and the
  // message still speaks of the entry for linux-x86_64.
  const Case cases[] = {
      {R"({"version":5,)" + entry + "}", "the update feed's \"version\" is not a text"},
      {R"({"version":["2.0.0"],)" + entry + "}", "the update feed's \"version\" is not a text"},
      {R"({"version":"2.0.0","notes":5,)" + entry + "}", "the update feed's \"notes\" is not a text"},
      {R"({"version":"2.0.0","pub_date":{},)" + entry + "}", "the update feed's \"pub_date\" is not a text"},
      {R"({"version":"2.0.0","platforms":[],)" + entry + "}", "the update feed's \"platforms\" is not an object"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":7,"signature":"s"}}})",
       "the update feed's entry for linux-x86_64: \"url\" is not a text"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u","signature":true}}})",
       "the update feed's entry for linux-x86_64: \"signature\" is not a text"},
      {R"({"version":"2.0.0","url":7,"signature":"s"})", "the update feed's entry for linux-x86_64: \"url\" is not a text"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(c.body, "1.0.0", "linux-x86_64");
    ASSERT_FALSE(r) << c.body;
    // The whole message is compared here, not a fragment, so any change of wording has to be made
    // in the table too.
    EXPECT_EQ(r.error().message, c.error) << c.body;
  }
  // Null is as good as absent for what may be left out.
  auto nulls = read_feed(R"({"version":"2.0.0","notes":null,"pub_date":null,"platforms":null,)" + entry + "}",
                         "1.0.0", "linux-x86_64");
  // The assertion also fails when reading succeeds without an offer. There is no error to print
  // then, hence the check before error().
  ASSERT_TRUE(nulls && *nulls) << (nulls ? "" : nulls.error().message);
  EXPECT_EQ((*nulls)->notes, std::nullopt);
}

TEST(HttpGet, OriginsAndSchemes) {
  struct Case { const char* url; std::optional<std::string> origin; std::optional<std::string> scheme; };
  const Case cases[] = {
      {"https://Feed.Example/latest.json", "https://feed.example:443", "https"},
      {"HTTPS://feed.example:443/a", "https://feed.example:443", "https"},
      {"https://feed.example:8443/a?b#c", "https://feed.example:8443", "https"},
      {"http://feed.example/a", "http://feed.example:80", "http"},
      {"https://[::1]:9/a", "https://[::1]:9", "https"},
      {"https://user:pw@feed.example/", "https://feed.example:443", "https"},
      {"file:///etc/passwd", std::nullopt, "file"},
      {"not a url", std::nullopt, std::nullopt},
      {"https://", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
    EXPECT_EQ(scheme_of(c.url), c.scheme) << c.url;
  }
  // Same origin only when scheme, host and port all agree.
  EXPECT_EQ(origin_of("https://a.example/x"), origin_of("https://A.EXAMPLE:443/y"));
  EXPECT_NE(origin_of("https://a.example/x"), origin_of("https://a.example:444/x"));
  // Both use port 443, so only the scheme tells them apart.
  EXPECT_NE(origin_of("https://a.example/x"), origin_of("http://a.example:443/x"));
}
