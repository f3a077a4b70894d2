// UTF-8 sanitising, how outside values are shown, random text and argument conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/os/display_text.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/file_io.hpp"
#include "platform/os/held_file.hpp"
#include "platform/os/random.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/utf8.hpp"

namespace {

// Three bytes long, but a single character in the results below.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The number of replacements follows how far a sequence was valid. E2 82 cut short is a good
// beginning and becomes one mark; in ED A0 80 the second byte can't follow ED, so each of the
// three bytes gets its own.
TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Literals such as "a\x80" "b" are split because a hex escape would otherwise take the following
  // b as another digit. The row with a NUL passes its length, or the string would end there.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii and nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two, three and four bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + R + "b"},
      {"invalid lead bytes", "\xFF\xFE\xC0\xC1\xF5", R + R + R + R + R},
      {"overlong two bytes", "\xC0\xAF", R + R},
      {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"truncated at the end", "ok\xE2\x82", "ok" + R},
      {"truncated four bytes then ascii", "\xF0\x9F\x98x", R + "x"},
      {"truncated then a new sequence", "\xE2\x82\xC3\xA9", R + "\xC3\xA9"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", R + R + R + R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::sanitize_utf8(c.in), c.out) << c.name;
    // No input row contains U+FFFD itself, so text is valid exactly when sanitising leaves it
    // unchanged.
    EXPECT_EQ(os::is_valid_utf8(c.in), c.in == c.out) << c.name;
    EXPECT_TRUE(os::is_valid_utf8(os::sanitize_utf8(c.in))) << c.name;
  }
}

// A value from outside inside a message: nothing may break, add or reorder
// the message's lines, and a long value is cut where a reader sees it.
TEST(DisplayText, EscapesLineBreakersAndBidiControlsAndCapsTheLength) {
  // Appended after the limit, so a cut value is up to limit + 1 characters long.
  const std::string E = "\xE2\x80\xA6";  // U+2026
  // The euro sign takes three bytes. With 150 x's and 60 of these, a limit of 200 leaves 50 of
  // them, which proves that characters are counted.
  auto euros = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xE2\x82\xAC";
    return s;
  };
  struct Case {
    const char* name;
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain text stays", "https://updates.example/x.exe", 200, "https://updates.example/x.exe"},
      {"line feed and carriage return", "a\nTavo has checked this update.\r", 200,
       "a\\u000ATavo has checked this update.\\u000D"},
      {"tab, NUL and DEL", std::string("a\tb\0c\x7F", 6), 200, "a\\u0009b\\u0000c\\u007F"},
      {"C1 control", "a\xC2\x85" "b", 200, "a\\u0085b"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", 200, "a\\u2028b\\u2029"},
      {"bidi override and isolates", "\xE2\x80\xAE" "exe.txt\xE2\x81\xA6\xE2\x81\xA9", 200,
       "\\u202Eexe.txt\\u2066\\u2069"},
      {"bidi marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", 200, "\\u200E\\u200F\\u061C"},
      {"other letters stay", "Gr\xC3\xBC\xC3\x9F \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\x8B", 200,
       "Gr\xC3\xBC\xC3\x9F \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\x8B"},
      {"invalid UTF-8", "a\xFF" "b", 200, "a" + R + "b"},
      {"exactly the limit", std::string(200, 'x'), 200, std::string(200, 'x')},
      {"one over the limit", std::string(201, 'x'), 200, std::string(200, 'x') + E},
      {"10,000 characters", std::string(10000, 'x'), 200, std::string(200, 'x') + E},
      {"characters, not bytes", std::string(150, 'x') + euros(60), 200, std::string(150, 'x') + euros(50) + E},
      {"an escape is not cut", std::string(197, 'x') + "\n", 200, std::string(197, 'x') + E},
      {"an escape that fits", std::string(194, 'x') + "\n", 200, std::string(194, 'x') + "\\u000A"},
      {"empty", "", 200, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::display_text(c.in, c.limit), c.out) << c.name;
    // Checks the property itself, independently of the expected text: no cut or escape may leave a
    // control character behind.
    EXPECT_FALSE(os::has_display_control(os::display_text(c.in, c.limit))) << c.name;
  }
  // This variant escapes without a length cap.
  EXPECT_EQ(os::escape_display_controls(std::string(300, 'x') + "\n"), std::string(300, 'x') + "\\u000A");
  // Meant for text of several lines: line feeds stay, while a carriage return and U+2028 are still
  // escaped.
  EXPECT_EQ(os::escape_display_controls_but_line_feeds("a\n\nb\r\xE2\x80\xA8"), "a\n\nb\\u000D\\u2028");
}

TEST(Environment, ProcessArgsAreUtf8) {
  // The strings own the buffers that argv points into, so they must outlive the call.
  std::string a0 = "/bin/prog", a1 = "caf\xC3\xA9", a2 = "bad\xFF";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
#ifdef _WIN32
  // Windows reads its own command line; argv is the C runtime's ANSI copy.
  const auto args = os::process_args(3, argv);
  // Guards the access to args[0] below.
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], ::testing::EndsWith("os_unit_test.exe"));
#else
  EXPECT_THAT(os::process_args(3, argv), ::testing::ElementsAre("/bin/prog", "caf\xC3\xA9", "bad" + R));
#endif
}

TEST(Environment, SetGetUnset) {
  // The value holds an "=" and a non-ASCII letter, so the listing must split at the first "=" and
  // keep the encoding.
  os::set_env("OS_UNIT_VAR", "v=1 ü");
  EXPECT_EQ(os::get_env("OS_UNIT_VAR"), "v=1 ü");
  bool listed = false;
  for (const auto& [name, value] : os::environment()) listed |= name == "OS_UNIT_VAR" && value == "v=1 ü";
  EXPECT_TRUE(listed);
  os::unset_env("OS_UNIT_VAR");
  // An unset variable reads as nullopt, which is distinct from an empty value.
  EXPECT_EQ(os::get_env("OS_UNIT_VAR"), std::nullopt);
  EXPECT_GT(os::current_pid(), 0);
}

TEST(Random, HexHasTheLengthAndAlphabetAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    // The argument counts bytes, and each gives two digits: 32 become 64.
    const auto hex = os::random_hex(32);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    seen.insert(hex);
  }
  // The set drops duplicates, so eight entries mean that no two draws were equal.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(os::random_hex(0), "");
}

// The held file is hashed in pieces, and so is input given piece by piece:
// sizes around the piece's edges must give the same fingerprint as the bytes
// hashed whole.
TEST(Sha256, InPiecesMatchesTheBytesWhole) {
  namespace fs = std::filesystem;
  // The random suffix keeps test runs that share the temporary directory from using the same file.
  const fs::path file = fs::temp_directory_path() / ("tavo-sha256-" + os::random_hex(6));
  constexpr std::size_t PIECE = 256 * 1024;
  // Covers no data, less than a piece, one byte either side of a full piece, and several pieces
  // with a remainder.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, PIECE - 1, PIECE, PIECE + 1, 3 * PIECE + 17}) {
    std::string bytes(size, '\0');
    // Bytes vary with their position; with a constant fill, pieces hashed in the wrong order would
    // go unnoticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    if (size == 3) bytes = "abc";
    ASSERT_TRUE(os::write_whole_file(file, bytes));
    {
      // Lives in an inner block so that it is destroyed before the next size is written to the
      // same path.
      auto held = os::HeldFile::open(file);
      ASSERT_TRUE(held) << held.error().message;
      auto hashed = held->sha256_hex();
      ASSERT_TRUE(hashed) << size;
      EXPECT_EQ(*hashed, os::sha256_hex(bytes)) << size;
      // A second call must begin at the start of the file again; continuing from the end would
      // hash nothing.
      EXPECT_EQ(held->sha256_hex().value(), *hashed) << "read again from the start";
      if (size == 3) {
        // The published SHA-256 value of "abc" ties the result to the standard, since the other
        // comparisons only show that the routes agree.
        EXPECT_EQ(*hashed, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
      }
    }
    os::Sha256 pieces;
    // Steps of 1000 are no multiple of SHA-256's 64-byte block, so updates end in the middle of
    // blocks. For size 0 the loop doesn't run, and hex() must give the fingerprint of empty input.
    for (std::size_t at = 0; at < size; at += 1000) pieces.update(std::string_view(bytes).substr(at, 1000));
    EXPECT_EQ(pieces.hex(), os::sha256_hex(bytes)) << size;
  }
  fs::remove(file);
  // An object that holds no file must report failure, not the fingerprint of empty input.
  os::HeldFile none;
  EXPECT_FALSE(none.sha256_hex());
}

}  // namespace
