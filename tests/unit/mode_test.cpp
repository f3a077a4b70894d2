/*
 * Covers the three places a mode can come from: command-line arguments, loose text and the stored
 * JSON. Arguments must match exactly and text is trimmed and case-folded, while stored names are
 * strict; in each case nullopt means that no mode was found. The stored form is checked both ways,
 * so what format_stored writes must be readable by parse_stored.
 */
#include <gtest/gtest.h>

#include "src/mode/mode.hpp"

namespace tavo {
namespace {

// Later arguments override earlier ones, and unrelated ones such as --hidden don't reset the
// choice.
TEST(ModeFromArgs, LastWholeArgumentWins) {
  struct Case {
    std::vector<std::string> args;
    std::optional<Mode> want;
  } cases[] = {
      {{"tavo"}, std::nullopt},
      {{"tavo", "--account", "--local"}, Mode::Local},
      {{"tavo", "--local", "--account"}, Mode::Account},
      {{"tavo", "--local", "--hidden"}, Mode::Local},
      {{"tavo", "--LOCAL", "--local=1", " --local", "-local", "--locale"}, std::nullopt},
      {{"--local"}, Mode::Local},  // the program path is scanned too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_from_args(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

// White space is trimmed at the ends only; a space inside, as in "lo cal", makes the text invalid.
TEST(ParseMode, TrimsAndFoldsAsciiCase) {
  struct Case {
    std::string text;
    std::optional<Mode> want;
  } cases[] = {
      {"local", Mode::Local},
      {"account", Mode::Account},
      {"  LOCAL \n", Mode::Local},
      {"\u00A0\u3000Account\u2029", Mode::Account},  // Unicode white space
      {"Local Mode", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"lo cal", std::nullopt},
      {"\u0130ocal", std::nullopt},  // only ASCII letters fold
      {"local\u200B", std::nullopt},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mode(c.text), c.want) << '"' << c.text << '"';
  }
}

// Two-space indentation, key order and the absence of a final line feed are part of the expected
// text.
TEST(StoredMode, WrittenTextIsExact) {
  EXPECT_EQ(format_stored({Mode::Local, 1700000000}), "{\n  \"mode\": \"local\",\n  \"chosen_at\": 1700000000\n}");
  EXPECT_EQ(format_stored({Mode::Account, 0}), "{\n  \"mode\": \"account\",\n  \"chosen_at\": 0\n}");
}

// The value may be an object or a two-element array, and the mode a string or an object with one
// null member. Unknown keys are ignored, but duplicate modes, missing fields and trailing text are
// refused. The time must fit an unsigned 64-bit integer: 18446744073709551615 passes and one more
// fails.
TEST(StoredMode, StrictReading) {
  struct Case {
    std::string text;
    std::optional<Mode> want;
  } cases[] = {
      {format_stored({Mode::Local, 5}), Mode::Local},
      {R"({"chosen_at":1,"mode":"account"})", Mode::Account},
      {R"({"mode":"local","chosen_at":1,"extra":[1,2]})", Mode::Local},
      {R"(["local", 18446744073709551615])", Mode::Local},
      {R"({"mode":{"local":null},"chosen_at":3})", Mode::Local},
      {"{\"mode\":\"local\",\"chosen_at\":1}\n\t \r\n", Mode::Local},
      {R"({"mode":"Local","chosen_at":1})", std::nullopt},
      {R"({"mode":"local"})", std::nullopt},
      {R"({"mode":"local","chosen_at":-1})", std::nullopt},
      {R"({"mode":"local","chosen_at":1.5})", std::nullopt},
      {R"({"mode":"local","chosen_at":18446744073709551616})", std::nullopt},
      {R"({"mode":"local","chosen_at":"1"})", std::nullopt},
      {R"({"mode":"local","chosen_at":1}x)", std::nullopt},
      {std::string(R"({"mode":"local","chosen_at":1})") + '\0' + " garbage", std::nullopt},
      {R"({"mode":"local","mode":"account","chosen_at":1})", std::nullopt},
      {R"({"mode":{"local":null,"account":null},"chosen_at":1})", std::nullopt},
      {R"({"mode":{"local":1},"chosen_at":1})", std::nullopt},
      {R"(["local"])", std::nullopt},
      {R"(["local",1,2])", std::nullopt},
      {"\xEF\xBB\xBF{\"mode\":\"local\",\"chosen_at\":1}", Mode::Local},  // as an editor may save it
      {"{\"mode\":\"local\",\"chosen_at\":1}\xEF\xBB\xBF", std::nullopt},
      {"", std::nullopt},
      {"{\"mode\":\"lo\xFF\",\"chosen_at\":1}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_stored(c.text);
    // Reduces the result to its mode, so a refused text and a wrong mode both show up in one
    // comparison.
    EXPECT_EQ(got ? std::optional<Mode>(got->mode) : std::nullopt, c.want) << c.text;
  }
  // The largest value must survive exactly; passing through a double would round it.
  EXPECT_EQ(parse_stored(R"(["account", 18446744073709551615])")->chosen_at, 18446744073709551615ull);
}

}  // namespace
}  // namespace tavo
