// Update preferences: the strict reader, defaults on any problem, the file's
// exact text, and the round trip through a real file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/folders.hpp"
#include "platform/os/random.hpp"
#include "src/updates/prefs.hpp"

namespace fs = std::filesystem;
using updates::Prefs;

namespace {

// The random suffix keeps test runs from sharing a folder. Removal sits in the destructor because
// a failed ASSERT returns from the test early, and the folder must go then too.
struct TempDir {
  fs::path path;
  TempDir() : path(os::temp_dir() / ("prefs-test-" + os::random_hex(6))) { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps line endings as they are on disk, so the comparisons are exact to the byte. A
// file that can't be opened reads as an empty text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// An absent field keeps its default, but a known field with a wrong type or given twice fails the
// whole text. Unknown keys are ignored, even when repeated. An array fills the fields by position:
// [12] sets only the interval, and a seventh element is an error.
TEST(Prefs, ReaderTable) {
  Prefs defaults;
  Prefs zero;
  zero.interval_hours = 0;
  Prefs twelve;
  twelve.interval_hours = 12;
  // The values follow the order in which Prefs declares its fields, as the array form does.
  // Swapping two flags in the struct would still compile and give them each other's values.
  Prefs full{48, "beta", false, std::string("18.1.0"), true, false};
  // An empty skipped version must stay distinct from none at all, which is what null gives.
  Prefs empty_skip;
  empty_skip.skipped_version = "";

  // No result means that the reader must fail. The bytes are a std::string so that a case can hold
  // a NUL, which is appended as a character because a plain literal would end there.
  struct Case { const char* what; std::string bytes; std::optional<Prefs> result; };
  const Case cases[] = {
      {"only interval 0", R"({"interval_hours": 0})", zero},
      {"every field", R"({"interval_hours":48,"channel":"beta","skip_on_metered":false,"skipped_version":"18.1.0",
         "auto_install":true,"automatic":false})", full},
      {"empty skipped version is a text", R"({"skipped_version": ""})", empty_skip},
      {"null skipped version", R"({"skipped_version": null})", defaults},
      {"unknown keys of any value", R"({"x": 1, "y": [1, {"channel": 2}], "z": {"a": null}, "interval_hours": 12})", twelve},
      {"unknown key twice", R"({"x": 1, "x": 2})", defaults},
      {"surrounding white space", " \t\r\n{\"interval_hours\": 12}\n  \r\n", twelve},
      {"array of one", "[12]", twelve},
      {"array of six", R"([48, "beta", false, "18.1.0", true, false])", full},
      {"max interval", R"({"interval_hours": 18446744073709551615})",
       Prefs{18446744073709551615ull, "stable", true, std::nullopt, false, true}},
      {"interval -1", R"({"interval_hours": -1})", std::nullopt},
      {"interval 6.5", R"({"interval_hours": 6.5})", std::nullopt},
      {"interval 6.0", R"({"interval_hours": 6.0})", std::nullopt},
      {"interval 6e0", R"({"interval_hours": 6e0})", std::nullopt},
      {"interval \"6\"", R"({"interval_hours": "6"})", std::nullopt},
      {"interval above 64 bits", R"({"interval_hours": 18446744073709551616})", std::nullopt},
      {"channel null", R"({"channel": null})", std::nullopt},
      {"flag as number", R"({"automatic": 1})", std::nullopt},
      {"skipped version number", R"({"skipped_version": 18})", std::nullopt},
      {"channel twice", R"({"channel": "a", "channel": "a"})", std::nullopt},
      {"trailing text", "{\"interval_hours\": 12}\nx", std::nullopt},
      {"two values", "{} {}", std::nullopt},
      {"NUL then garbage", std::string("{\"interval_hours\": 12}") + '\0' + " trailing garbage", std::nullopt},
      {"array of seven", R"([1, "a", true, null, false, true, 1])", std::nullopt},
      {"array wrong type", R"(["6"])", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"empty", "", std::nullopt},
      {"scalar", "6", std::nullopt},
      {"broken", R"({"interval_hours": )", std::nullopt},
      {"invalid UTF-8", "{\"channel\": \"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = updates::parse_prefs(c.bytes);
    // Leaves the test on a mismatch, so the dereference below never meets a failed result.
    ASSERT_EQ(parsed.ok(), c.result.has_value());
    if (c.result) {
      EXPECT_EQ(*parsed, *c.result);
    }
  }
}

// Keys stand in field order with an indent of two spaces and no line break at the end.
TEST(Prefs, FileTextIsTheDocumentedLayout) {
  EXPECT_EQ(updates::prefs_file_text(Prefs{}),
            "{\n"
            "  \"interval_hours\": 6,\n"
            "  \"channel\": \"stable\",\n"
            "  \"skip_on_metered\": true,\n"
            "  \"skipped_version\": null,\n"
            "  \"auto_install\": false,\n"
            "  \"automatic\": true\n"
            "}");
  // Quotes, a backslash, a tab, a line break and a letter outside ASCII have to survive writing
  // and reading; how they are escaped is left open.
  Prefs odd{1, "quote\" back\\ tab\t é", true, std::string("1.0\n"), false, true};
  auto again = updates::parse_prefs(updates::prefs_file_text(odd));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, odd);
}

TEST(Prefs, LoadGivesDefaultsOnAnyProblem) {
  TempDir dir;
  EXPECT_EQ(updates::load_prefs(std::nullopt), Prefs{});
  EXPECT_EQ(updates::load_prefs(dir.path / "missing.json"), Prefs{});
  EXPECT_EQ(updates::load_prefs(dir.path), Prefs{});  // a folder, not a file
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next line loads it.
  std::ofstream(dir.path / "bad.json") << "{\"channel\": null}";
  EXPECT_EQ(updates::load_prefs(dir.path / "bad.json"), Prefs{});
  // Reading leaves the bad file as it was.
  EXPECT_EQ(slurp(dir.path / "bad.json"), "{\"channel\": null}");
  // A loader that stopped at the NUL would see valid JSON and return an interval of 12; the
  // defaults show that the whole content reaches the reader.
  const std::string cut_by_nul = std::string("{\"interval_hours\": 12}") + '\0' + "garbage";
  std::ofstream(dir.path / "nul.json", std::ios::binary) << cut_by_nul;
  EXPECT_EQ(updates::load_prefs(dir.path / "nul.json"), Prefs{});
}

TEST(Prefs, SaveThenLoadRoundTrips) {
  TempDir dir;
  auto file = updates::prefs_path(dir.path / "new" / "folder");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename(), "update-prefs.json");
  ASSERT_TRUE(updates::save_prefs(file, Prefs{}));  // creates the folders
  EXPECT_EQ(updates::load_prefs(file), Prefs{});
  std::string text = slurp(*file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);  // eight lines
  EXPECT_NE(text.back(), '\n');

  // Each field differs from its default, so one that was not saved would show. The interval 0
  // comes back as 0: counting it as one hour is left to update_interval.
  Prefs changed{0, "beta", false, std::string("18.2.0"), true, false};
  ASSERT_TRUE(updates::save_prefs(file, changed));
  EXPECT_EQ(updates::load_prefs(file), changed);

  // Without a config folder, prefs_path yields no path and saving reports it, while load_prefs
  // quietly falls back to the defaults.
  auto none = updates::save_prefs(updates::prefs_path(std::nullopt), Prefs{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No config directory");
}

TEST(Prefs, ValueHasTheSixKeys) {
  // The keys are in alphabetical order because nlohmann::json sorts object members; the file text
  // keeps field order instead.
  EXPECT_EQ(updates::prefs_to_value(Prefs{}).dump(),
            R"({"auto_install":false,"automatic":true,"channel":"stable","interval_hours":6,)"
            R"("skip_on_metered":true,"skipped_version":null})");
  EXPECT_EQ(updates::prefs_json(std::nullopt), updates::prefs_to_value(Prefs{}));
}

TEST(Prefs, IntervalCountsZeroAsOneAndSaturates) {
  // Returns the wait for a Prefs that differs from the defaults only in its hours.
  auto interval = [](std::uint64_t hours) {
    Prefs p;
    p.interval_hours = hours;
    return updates::update_interval(p);
  };
  EXPECT_EQ(interval(0), std::chrono::hours(1));
  EXPECT_EQ(interval(6), std::chrono::hours(6));
  EXPECT_EQ(interval(18446744073709551615ull), updates::MAX_UPDATE_INTERVAL);
  EXPECT_EQ(interval(5124095576030431ull), updates::MAX_UPDATE_INTERVAL);  // × 3600 s overflows 64 bits
  // The saturated wait still makes a valid deadline.
  auto deadline = std::chrono::steady_clock::now() + interval(18446744073709551615ull);
  // A sum that overflowed would land before the current time.
  EXPECT_GT(deadline, std::chrono::steady_clock::now());
}
