#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "src/lib/deep_link.hpp"
#include "src/lib/deep_link_route.hpp"

namespace {

using tavo::DeepLink;
using tavo::DeepLinkKind;

// One row of the parser table. The last field has two uses: the decoded value if a kind is
// present, the exact refusal message if not.
struct LinkCase {
  std::string link;
  std::optional<DeepLinkKind> kind;  // nothing: refused
  std::string value_or_message;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing case
// would be shown as a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << "link: " << c.link; }

// These two builders keep kind and third field in step, so a row cannot claim a kind and a refusal
// message at once.
LinkCase ok(std::string link, DeepLinkKind kind, std::string value) { return {std::move(link), kind, std::move(value)}; }
LinkCase refused(std::string link, std::string message) { return {std::move(link), std::nullopt, std::move(message)}; }

// The missing and the malformed case have separate messages, so the table also shows which check
// refused a link, not just that one did.
const std::string NO_URL = "That link isn't a valid URL.";
const std::string NOT_TAVO = "Only tavo:// links are accepted.";
const std::string NO_ACTION = "The link names no action.";
const std::string MISSING_ID = "Missing id.";
const std::string BAD_ID = "The id isn't valid.";
const std::string NO_PATH = "Import needs a path argument.";
const std::string BAD_PATH = "The import path isn't allowed.";
const std::string BAD_ENDING =
    "Only .tavo-workflow, .tavo-creation, .tavo-skills or .tavo-theme files can be imported.";
const std::string NO_CODE = "Pairing needs a code argument.";
const std::string BAD_CODE = "That pairing code isn't valid.";

// Exactly at the limit of 64 characters; the table accepts it and refuses it with one more x.
const std::string ID64(64, 'x');
// 63 letters and a hyphen, again 64 in all, so the upper limit and the hyphen are tested together.
// The lower limit is 4: "abcd" passes and "abc" does not.
const std::string CODE64 = std::string(63, 'A') + "-";

class ParseDeepLink : public testing::TestWithParam<LinkCase> {};

TEST_P(ParseDeepLink, YieldsLinkOrMessage) {
  const LinkCase& c = GetParam();
  auto result = tavo::parse_deep_link(c.link);
  // The presence of a kind decides which outcome is expected. Both branches assert before reading,
  // because the value exists only on success and the error only on failure; the streamed text is
  // evaluated only when the check fails.
  if (c.kind) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->kind, *c.kind);
    EXPECT_EQ(result->value, c.value_or_message);
  } else {
    ASSERT_FALSE(result.ok()) << "parsed as " << result->value;
    EXPECT_EQ(result.error().message, c.value_or_message);
  }
}

// The rows fix the order of steps: trim the link, check the scheme, take the action, then split,
// decode, trim and check the query value. For example "code=+" decodes to a space, is trimmed to
// nothing and counts as missing, while "id=a+b" becomes "a b" and is invalid. A repeated key takes
// its last value, so "id=a&id=b" gives b. Keys are case-sensitive, though scheme and action are
// not.
INSTANTIATE_TEST_SUITE_P(
    Links, ParseDeepLink,
    testing::Values(
        // actions and their second names
        ok("tavo://chat?id=42", DeepLinkKind::Chat, "42"), ok("tavo://open-chat?id=42", DeepLinkKind::Chat, "42"),
        ok("tavo://project?id=p_1", DeepLinkKind::Project, "p_1"),
        ok("tavo://open-project?id=p-1", DeepLinkKind::Project, "p-1"),
        ok("tavo://import?path=a.tavo-theme", DeepLinkKind::Import, "a.tavo-theme"),
        ok("tavo://import-file?path=a.tavo-skills", DeepLinkKind::Import, "a.tavo-skills"),
        ok("tavo://pair?code=abcd", DeepLinkKind::Pair, "abcd"),
        ok("tavo://pair-node?code=AB-12", DeepLinkKind::Pair, "AB-12"),
        // scheme spellings, "//" and "///", segments after the action
        ok("tavo:chat?id=42", DeepLinkKind::Chat, "42"), ok("tavo:///chat/?id=42", DeepLinkKind::Chat, "42"),
        ok("TAVO://Chat?id=42", DeepLinkKind::Chat, "42"), ok("Tavo:OPEN-CHAT?id=42", DeepLinkKind::Chat, "42"),
        ok("tavo://open-chat/anything/else?id=a", DeepLinkKind::Chat, "a"),
        refused("tavo", NO_URL), refused("", NO_URL), refused(" \t", NO_URL), refused("file:chat", NOT_TAVO),
        refused("tavox://chat", NOT_TAVO), refused(":chat?id=1", NOT_TAVO), refused("tav://chat", NOT_TAVO),
        refused("tavo://", NO_ACTION), refused("tavo:", NO_ACTION), refused("tavo:?id=1", NO_ACTION),
        refused("tavo:///", NO_ACTION), refused("tavo:////?id=1", NO_ACTION),
        // unknown actions: lower-cased in the message, "#" has no meaning, query never read
        refused("tavo://Sync?x=1", "Unknown action \"sync\"."),
        refused("tavo://chat#top?id=1", "Unknown action \"chat#top\"."),
        refused("tavo://\xC3\x87HAT?id=1", "Unknown action \"\xC3\x87hat\"."),
        refused("tavo://ch\xFF?id=1", "Unknown action \"ch\xEF\xBF\xBD\"."),
        refused("tavo://chat?id=1#top", BAD_ID),
        // repeated keys, key case, empty pieces
        ok("tavo://chat?id=a&id=b", DeepLinkKind::Chat, "b"), ok("tavo://chat?&&id=7&", DeepLinkKind::Chat, "7"),
        ok("tavo://chat?x=1&id=9&y", DeepLinkKind::Chat, "9"), refused("tavo://chat?ID=a", MISSING_ID),
        refused("tavo://chat?id", MISSING_ID), refused("tavo://chat?id=", MISSING_ID),
        refused("tavo://chat", MISSING_ID), refused("tavo://project?id=%20%09", MISSING_ID),
        // decoding runs before trimming and the checks
        ok("tavo://chat?id=%20a%20", DeepLinkKind::Chat, "a"), ok("tavo://chat?%69d=x", DeepLinkKind::Chat, "x"),
        refused("tavo://chat?id=a+b", BAD_ID), refused("tavo://chat?id=%zz", BAD_ID),
        refused("tavo://chat?id=%2B", BAD_ID), ok("tavo://pair?code=AB%2D12", DeepLinkKind::Pair, "AB-12"),
        refused("tavo://import?path=%2E%2E/x.tavo-skills", BAD_PATH),
        // id and code limits
        ok("tavo://chat?id=" + ID64, DeepLinkKind::Chat, ID64), refused("tavo://chat?id=" + ID64 + "x", BAD_ID),
        ok("tavo://chat?id=-", DeepLinkKind::Chat, "-"), refused("tavo://chat?id=caf%C3%A9", BAD_ID),
        refused("tavo://pair?code=abc", BAD_CODE), refused("tavo://pair?code=ab_cd", BAD_CODE),
        ok("tavo://pair?code=" + CODE64, DeepLinkKind::Pair, CODE64),
        refused("tavo://pair?code=" + CODE64 + "A", BAD_CODE), refused("tavo://pair", NO_CODE),
        refused("tavo://pair?code=+", NO_CODE),
        // import paths: endings in any case, "..", leading "/", free characters
        ok("tavo://import?path=flows/My.TAVO-WORKFLOW", DeepLinkKind::Import, "flows/My.TAVO-WORKFLOW"),
        ok("tavo://import?path=.tavo-theme", DeepLinkKind::Import, ".tavo-theme"),
        ok("tavo://import?path=x.Tavo-Creation", DeepLinkKind::Import, "x.Tavo-Creation"),
        ok("tavo://import?path=C:%5Cflows%5Cmy%20flow.tavo-workflow", DeepLinkKind::Import,
           "C:\\flows\\my flow.tavo-workflow"),
        ok("tavo://import?path=%C3%A9t%C3%A9.tavo-theme", DeepLinkKind::Import, "\xC3\xA9t\xC3\xA9.tavo-theme"),
        refused("tavo://import?path=x.tavo-theme.txt", BAD_ENDING), refused("tavo://import?path=x.tavo", BAD_ENDING),
        refused("tavo://import?path=a..b.tavo-theme", BAD_PATH), refused("tavo://import?path=/x.tavo-theme", BAD_PATH),
        refused("tavo://import?path=%20/x.tavo-theme", BAD_PATH), refused("tavo://import", NO_PATH),
        refused("tavo://import?path=%E3%80%80", NO_PATH),
        // control characters inside the path would cut or forge the confirmation text
        refused("tavo://import?path=a%00b.tavo-theme", BAD_PATH),
        refused("tavo://import?path=a%0Ab.tavo-theme", BAD_PATH),
        refused("tavo://import?path=a%09b.tavo-theme", BAD_PATH),
        refused("tavo://import?path=a%7Fb.tavo-theme", BAD_PATH),
        refused("tavo://import?path=a%C2%9Bb.tavo-theme", BAD_PATH),
        refused("tavo://import?path=a%C2%85b.tavo-theme", BAD_PATH),
        ok("tavo://import?path=a.tavo-theme%0A", DeepLinkKind::Import, "a.tavo-theme"),
        // Unicode White_Space trimming of the link and of values; U+200B is not white space
        ok("\xE3\x80\x80tavo://chat?id=1\xC2\xA0", DeepLinkKind::Chat, "1"),
        ok("\xE2\x80\xA8 tavo://chat?id=1\xC2\x85", DeepLinkKind::Chat, "1"),
        ok("tavo://chat?id=%E2%80%83abc%E2%80%A9%E1%9A%80", DeepLinkKind::Chat, "abc"),
        refused("tavo://chat?id=%E2%80%8Babc", BAD_ID),
        refused("\xE2\x80\x8Btavo://chat?id=1", NOT_TAVO)));

// Percent-encoded UTF-8 of one code point, as a link would carry it.
std::string encoded(char32_t c) {
  // Covers code points up to U+FFFF, in one to three bytes, which is enough for the lists below; a
  // larger one would need a four-byte branch.
  std::string utf8;
  if (c < 0x80) {
    utf8 += char(c);
  } else if (c < 0x800) {
    // Two bytes: U+061C gives 0xC0 | 0x18 = D8 and 0x80 | 0x1C = 9C.
    utf8 += char(0xC0 | (c >> 6));
    utf8 += char(0x80 | (c & 0x3F));
  } else {
    // Three bytes: U+2028 gives E2, 80 and A8, so the link carries %E2%80%A8.
    utf8 += char(0xE0 | (c >> 12));
    utf8 += char(0x80 | ((c >> 6) & 0x3F));
    utf8 += char(0x80 | (c & 0x3F));
  }
  // Encoding lets even U+0000 travel inside the link as %00, so the parser meets the character
  // only after decoding.
  return tavo::percent_encode_component(utf8);
}

// Characters that break or reorder the confirmation's line are refused in a
// path; their neighbours are ordinary text.
TEST(ImportPath, RefusesLineBreakingAndBidiCharacters) {
  // Holds both ends of each refused run, such as 0x00 and 0x1F, 0x7F and 0x9F, 0x202A and 0x202E,
  // 0x2066 and 0x2069, so that a range that is off by one is noticed.
  const char32_t refused_chars[] = {0x00,   0x09,   0x0A,   0x1F,   0x7F,   0x80,   0x85,   0x9F,
                                    0x061C, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C,
                                    0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  // Mostly the code points just outside those runs: 0x20 and 0x7E, 0xA0, 0x2027 and 0x202F, 0x2065
  // and 0x206A. A range drawn too wide would refuse one of them.
  const char32_t allowed_chars[] = {0x20,   0x7E,   0xA0,   0x061B, 0x061D, 0x200B, 0x200D,
                                    0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFF};
  for (char32_t c : refused_chars) {
    // The character sits between a and b because values are trimmed: a line feed at the end of the
    // path would be removed and the link accepted.
    auto link = tavo::parse_deep_link("tavo://import?path=a" + encoded(c) + "b.tavo-theme");
    if (link.ok()) {
      ADD_FAILURE() << std::hex << "U+" << std::uint32_t(c) << " passed";
      // Moves on instead of asserting, so one run reports every character that slips through, and
      // error() is not read on a success.
      continue;
    }
    EXPECT_EQ(link.error().message, BAD_PATH) << std::hex << "U+" << std::uint32_t(c);
  }
  for (char32_t c : allowed_chars) {
    auto link = tavo::parse_deep_link("tavo://import?path=a" + encoded(c) + "b.tavo-theme");
    EXPECT_TRUE(link.ok()) << std::hex << "U+" << std::uint32_t(c) << ": " << link.error().message;
  }
}

// The action comes raw from the command line: what would break or reorder
// the message's line is written as an escape, and a long one is cut.
TEST(UnknownAction, EscapesControlCharactersInTheMessage) {
  // Expected texts show escapes as a backslash, u and four upper-case hex digits. The literal
  // before "fake" is split because f and a are hex digits and would otherwise be read as part of
  // \xA8. U+200B stays as it is, in line with the path rule. The last row expects 200 characters
  // and an ellipsis out of 10000.
  struct {
    std::string link, message;
  } cases[] = {
      {"tavo://sy\x07nc", "Unknown action \"sy\\u0007nc\"."},
      {"tavo://a\nb?x=1", "Unknown action \"a\\u000Ab\"."},
      {"tavo://a\x7F\xC2\x85z", "Unknown action \"a\\u007F\\u0085z\"."},
      {"tavo://ok\xE2\x80\xA8" "fake", "Unknown action \"ok\\u2028fake\"."},
      {"tavo://x\xE2\x80\xAEtxt.exe", "Unknown action \"x\\u202Etxt.exe\"."},
      {"tavo://\xD8\x9C\xE2\x81\xA6", "Unknown action \"\\u061C\\u2066\"."},
      {"tavo://caf\xC3\xA9\xE2\x80\x8B", "Unknown action \"caf\xC3\xA9\xE2\x80\x8B\"."},
      // A whole screen of action is cut where the reader sees it.
      {"tavo://" + std::string(10000, 'a'), "Unknown action \"" + std::string(200, 'a') + "\u2026\"."},
  };
  for (const auto& c : cases) {
    auto link = tavo::parse_deep_link(c.link);
    ASSERT_FALSE(link.ok()) << c.link;
    EXPECT_EQ(link.error().message, c.message) << c.link;
  }
}

// The label shows the decoded value, so %20 appears as a space, and an alias such as pair-node
// reads the same as its main action.
TEST(DeepLinkLabel, NamesTheActionAndItsValue) {
  struct {
    std::string link, label;
  } cases[] = {
      {"tavo://chat?id=42", "Open chat 42"},
      {"tavo://project?id=p1", "Open project p1"},
      {"tavo://import?path=flows/my%20file.tavo-workflow",
       "Import flows/my file.tavo-workflow (preview only \xE2\x80\x94 triggers and cloud stay off)"},
      {"tavo://pair-node?code=AB-12", "Pair a node with code AB-12"},
  };
  for (const auto& c : cases) {
    auto link = tavo::parse_deep_link(c.link);
    ASSERT_TRUE(link.ok()) << c.link;
    EXPECT_EQ(link->label, c.label);
  }
}

// One pass means the output is not decoded again: "%2525" gives "%25", not "%". An incomplete or
// non-hex escape stays as text. Decoded bytes that are not valid UTF-8 become U+FFFD: "%E2%82%41"
// is a sequence cut short, so it gives a single U+FFFD and then A.
TEST(PercentDecodeComponent, SinglePassWithReplacement) {
  struct {
    std::string in, out;
  } cases[] = {
      {"%2B", "+"},        {"%2525", "%25"},  {"a+b", "a b"},     {"%", "%"},
      {"%4", "%4"},        {"%41", "A"},      {"%4g", "%4g"},     {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", "\xEF\xBF\xBD"}, {"a%C3%28", "a\xEF\xBF\xBD("},
      {"%E2%82%41", "\xEF\xBF\xBD" "A"},  // one U+FFFD for the truncated sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tavo::percent_decode_component(c.in), c.out) << c.in;
}

// The split comes before decoding, otherwise the encoded sign in "%3D=%26" would be taken for the
// separator. A piece without "=" is a key with an empty value, which is why "?id" is reported as a
// missing id.
TEST(SplitQueryPair, SplitsAtTheFirstEquals) {
  struct {
    std::string piece, key, value;
  } cases[] = {
      {"a=b=c", "a", "b=c"}, {"key", "key", ""}, {"=v", "", "v"}, {"%3D=%26", "=", "&"}, {"a+b=c+d", "a b", "c d"},
  };
  for (const auto& c : cases) {
    auto [key, value] = tavo::split_query_pair(c.piece);
    EXPECT_EQ(key, c.key) << c.piece;
    EXPECT_EQ(value, c.value) << c.piece;
  }
}

// The links are built by hand with an empty last field, showing that the route depends on kind and
// value alone. An import path is encoded whole, slashes included, so it stays one query value
// within the fragment.
TEST(DeepLinkRoute, RouteOfEachKind) {
  struct {
    DeepLink link;
    std::string route;
  } cases[] = {
      {{DeepLinkKind::Chat, "a_1", ""}, "#/c/a_1"},
      {{DeepLinkKind::Project, "p-9", ""}, "#/projects/p-9"},
      {{DeepLinkKind::Pair, "AB-12", ""}, "#/settings?pair=AB-12"},
      {{DeepLinkKind::Import, "flows/my file.tavo-workflow", ""}, "#/import?path=flows%2Fmy%20file.tavo-workflow"},
      {{DeepLinkKind::Import, "a~b.tavo-theme", ""}, "#/import?path=a%7Eb.tavo-theme"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavo::deep_link_route(c.link), c.route);
}

// Stricter than JavaScript's encodeURIComponent, which leaves "~" alone. The last row passes its
// length because a plain literal would end at the zero byte and test an empty string.
TEST(PercentEncodeComponent, KeepsOnlyUnreservedAscii) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._", "AZaz09-._"},
      {"/ ~%+?&#", "%2F%20%7E%25%2B%3F%26%23"},
      {"\xC3\xA9", "%C3%A9"},
      {"C:\\x", "C%3A%5Cx"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavo::percent_encode_component(c.in), c.out) << c.in;
}

// JSON quoting keeps a quote or backslash in the route inside the script's string instead of
// ending it. A byte that is not valid UTF-8 is dropped, so "#/\xFF" is written as "#/".
TEST(RouteScript, WritesTheRouteAsAJsonString) {
  EXPECT_EQ(tavo::route_script("#/c/a_1"), "window.location.hash = \"#/c/a_1\"");
  EXPECT_EQ(tavo::route_script("#/\"x\\"), "window.location.hash = \"#/\\\"x\\\\\"");
  EXPECT_EQ(tavo::route_script("#/\xFF"), "window.location.hash = \"#/\"");
}

TEST(PlanDeepLink, ConfirmsAValidLinkAndRefusesTheRest) {
  auto plan = tavo::plan_deep_link("tavo://import?path=flows/my%20file.tavo-workflow");
  // Must be asserted first, since std::get throws when the variant holds the other type.
  ASSERT_TRUE(std::holds_alternative<tavo::DeepLinkConfirmation>(plan));
  const auto& confirm = std::get<tavo::DeepLinkConfirmation>(plan);
  // The message is the link's label, a blank line and a fixed notice. The blank line is what
  // separates text taken from the link from Tavo's own, which is why paths with line breaks are
  // refused earlier.
  EXPECT_EQ(confirm.message,
            "Import flows/my file.tavo-workflow (preview only \xE2\x80\x94 triggers and cloud stay off)\n\n"
            "Tavo will not act on this link until you confirm. Imports keep triggers, cloud and paid models off.");
  // The path was decoded for the message and is encoded anew for the route, so "/" turns into %2F
  // although the link had it plain.
  EXPECT_EQ(confirm.script, "window.location.hash = \"#/import?path=flows%2Fmy%20file.tavo-workflow\"");

  // The plus decodes to a space, which an id may not contain; the parser's message reaches the
  // refusal unchanged.
  auto refusal = tavo::plan_deep_link("tavo://chat?id=a+b");
  ASSERT_TRUE(std::holds_alternative<tavo::DeepLinkRefusal>(refusal));
  EXPECT_EQ(std::get<tavo::DeepLinkRefusal>(refusal).message, "The id isn't valid.");
}

}  // namespace
