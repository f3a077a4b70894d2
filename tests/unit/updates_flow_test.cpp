// The update flow's rules that need no window: check admission, the periodic
// wait, the idle look, release-note excerpts, the backup answer, the prompt
// text and the updater settings.
#include <gtest/gtest.h>

#include <limits>

#include "src/updates/check_start.hpp"
#include "src/updates/idle_install.hpp"
#include "src/updates/notices.hpp"
#include "src/updates/staged_update.hpp"
#include "src/updates/update_task.hpp"
#include "src/updates/updates_context.hpp"

namespace {

using namespace std::chrono_literals;

// A manual check is refused only by a running one and leaves AUTO_CHECK_DONE alone. An automatic
// check in Local Mode must return before it changes either flag. Outside Local Mode it marks the
// period as done even when a running check refuses it, so it isn't tried again in that period.
TEST(UpdateFlow, CheckAdmissionTable) {
  struct Case {
    const char* what;
    bool manual, local, running, auto_done;
    bool admitted, running_after, auto_done_after;
  };
  const Case cases[] = {
      {"first automatic check", false, false, false, false, true, true, true},
      {"automatic again in the same period", false, false, false, true, false, false, true},
      {"automatic in Local Mode changes nothing", false, true, false, false, false, false, false},
      {"automatic while a check runs still marks the period", false, false, true, false, false, true, true},
      {"manual ignores the period", true, false, false, true, true, true, true},
      {"manual leaves the period alone", true, false, false, false, true, true, false},
      {"manual runs in Local Mode", true, true, false, false, true, true, false},
      {"manual while a check runs", true, false, true, false, false, true, false},
  };
  for (const auto& c : cases) {
    // Both flags are globals that admit_update_check changes, so each row sets them before the
    // call and reads them after it.
    updates::UPDATE_CHECK_RUNNING = c.running;
    updates::AUTO_CHECK_DONE = c.auto_done;
    EXPECT_EQ(updates::admit_update_check(c.manual, c.local), c.admitted) << c.what;
    EXPECT_EQ(updates::UPDATE_CHECK_RUNNING.load(), c.running_after) << c.what;
    EXPECT_EQ(updates::AUTO_CHECK_DONE.load(), c.auto_done_after) << c.what;
  }
  // The last row leaves the running flag set; without this reset, a later test in the same process
  // would start with a check that seems to run.
  updates::UPDATE_CHECK_RUNNING = false;
  updates::AUTO_CHECK_DONE = false;
}

// The second argument is the length of one "hour", which lets a test shorten the wait: 6 with 10ms
// gives 60ms.
TEST(UpdateFlow, TimerWaitCountsZeroAsOneAndSaturates) {
  updates::Prefs p;
  p.interval_hours = 0;
  EXPECT_EQ(updates::update_timer_wait(p, 1h), 1h);
  p.interval_hours = 6;
  EXPECT_EQ(updates::update_timer_wait(p, 1h), 6h);
  EXPECT_EQ(updates::update_timer_wait(p, 10ms), 60ms);
  // This is the wait for the default interval. It serves as a floor for the huge values below,
  // since a product that wrapped round could come out small or negative.
  auto largest = updates::update_timer_wait(updates::Prefs{}, 1h);
  // The first value times 3600 is 18446744073709551600, which still fits unsigned 64 bits but not
  // the signed count of a chrono duration. The second overflows both.
  for (std::uint64_t huge : {std::uint64_t{5'124'095'576'030'431}, std::numeric_limits<std::uint64_t>::max()}) {
    p.interval_hours = huge;
    auto wait = updates::update_timer_wait(p, 1h);
    // The wait has to stay above the floor and, in the next check, under half of what steady_clock
    // can count, which leaves the other half for the current time it is added to.
    EXPECT_GT(wait, largest) << huge;
    // A deadline from now must still be representable.
    EXPECT_LT(wait.count(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::duration::max()).count() / 2) << huge;
  }
}

// A focused look stores the time and is never due. An unfocused look leaves LAST_FOCUSED alone and
// is due once an update is staged and the limit has passed: 2800 - 1000 = 1800 is due, 2799 - 1000
// = 1799 is not. With the clock set back, 4000 - 5000 would wrap to a huge unsigned number, so
// that row guards against an install at the wrong moment.
TEST(UpdateFlow, IdleLookTable) {
  constexpr std::uint64_t limit = 1800;
  struct Case {
    const char* what;
    std::uint64_t last;
    bool focused, staged;
    // Empty stands for a clock before 1970, which an unsigned count of seconds can't express.
    std::optional<std::uint64_t> now;
    bool due;
    std::uint64_t last_after;
  };
  const Case cases[] = {
      {"focused: remembered, never due", 100, true, true, 5000, false, 5000},
      {"focused before 1970 stores 0", 100, true, true, std::nullopt, false, 0},
      {"nothing staged", 0, false, false, 5000, false, 0},
      {"exactly the limit", 1000, false, true, 2800, true, 1000},
      {"a second short", 1000, false, true, 2799, false, 1000},
      {"clock set back before the last focus", 5000, false, true, 4000, false, 5000},
      {"clock before 1970", 0, false, true, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    // Set anew for each row, because a focused look overwrites it.
    updates::LAST_FOCUSED = c.last;
    EXPECT_EQ(updates::idle_look(c.focused, c.staged, c.now, limit), c.due) << c.what;
    EXPECT_EQ(updates::LAST_FOCUSED.load(), c.last_after) << c.what;
  }
}

// The separator goes between lines only, so lines(3, "l") is "l0\nl1\nl2". The numbers make the
// lines distinct, so an excerpt that kept the wrong ones would not match.
std::string lines(int count, const std::string& each, const std::string& end = "\n") {
  std::string out;
  for (int i = 0; i < count; ++i) out += each + std::to_string(i) + (i + 1 < count ? end : "");
  return out;
}

// Notes are trimmed, held to eight lines and then to 600 characters. Only the cut by characters
// adds an ellipsis; dropped lines leave no mark. Notes with nothing left after trimming give an
// empty text without the heading.
TEST(UpdateFlow, ReleaseNotesExcerpt) {
  const std::string head = "\n\nWhat's new:\n";
  std::string hundred(100, 'x');
  // Eight lines of 100 and seven breaks make 807 characters. The breaks count towards the limit,
  // so the cut at 600 falls in the sixth line: five lines with their breaks take 505, and 95
  // letters follow.
  std::string eight_long;
  for (int i = 0; i < 8; ++i) eight_long += hundred + (i < 7 ? "\n" : "");
  // These 600 letters take 1200 bytes, so a limit that counted bytes would already cut them at the
  // 300th.
  std::string two_byte;
  for (int i = 0; i < 600; ++i) two_byte += "\xC3\xA9";  // é

  struct Case { const char* what; std::optional<std::string> notes; std::string excerpt; };
  // The row with blank lines also fixes the order of the steps: trimming comes before the cut to
  // eight lines, so the seven breaks after "a" stay at the end of the excerpt.
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"only white space", std::string(" \n\t\r\n \xE3\x80\x80"), ""},
      {"ten lines keep eight", lines(10, "l"), head + lines(8, "l")},
      // Only a line feed may start a line: what else would, stays in its line as an escape.
      {"CRLF endings dropped, lone CR kept as an escape", std::string("a\r\nb\rc\r\nd"), head + "a\nb\\u000Dc\nd"},
      {"separators past the eighth line", lines(8, "l") + "\xE2\x80\xA8" "ninth\xE2\x80\xA9tenth",
       head + lines(8, "l") + "\\u2028ninth\\u2029tenth"},
      {"bidi override", std::string("Fixes \xE2\x80\xAE" "exe.txt"), head + "Fixes \\u202Eexe.txt"},
      {"blank lines count", std::string("a\n\n\n\n\n\n\n\nz"), head + "a\n\n\n\n\n\n\n"},
      {"trimmed at both ends", std::string("  \n fix \n\n"), head + "fix"},
      {"807 characters cut to 600", eight_long, head + eight_long.substr(0, 600) + "\u2026"},
      {"exactly 600 stays", std::string(600, 'y'), head + std::string(600, 'y')},
      {"600 two-byte letters stay", two_byte, head + two_byte},
      {"601 two-byte letters cut by characters", two_byte + "\xC3\xA9", head + two_byte + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::release_notes_excerpt(c.notes), c.excerpt) << c.what;
}

// Success is either a JSON object with a "name" or plain text that holds a backup file's name. Any
// other body becomes the error, quoted after a fixed prefix and cut to 200 characters without an
// ellipsis.
TEST(UpdateFlow, BackupAnswer) {
  EXPECT_TRUE(updates::backup_answer(R"({"name": "b.zip"})"));
  EXPECT_TRUE(updates::backup_answer("saved tavo-local-2026.zip"));
  EXPECT_FALSE(updates::backup_answer(R"({"names": 1})"));

  std::string body(300, 'q');
  auto failed = updates::backup_answer(body);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Pre-update backup failed: " + std::string(200, 'q'));

  // The limit counts characters here too: 200 signs of three bytes are the 600 bytes kept below. A
  // cut at 200 bytes would split the 67th sign, as 66 of them take 198.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "\xE2\x82\xAC";  // €, three bytes
  auto cut = updates::backup_answer(wide);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "Pre-update backup failed: " + wide.substr(0, 600));
  EXPECT_EQ(updates::backup_answer("short").error().message, "Pre-update backup failed: short");
  // The backend's own lines stay inside the message's one line.
  EXPECT_EQ(updates::backup_answer("{\n  \"error\": \"disk full\"\n}\xE2\x80\xAE").error().message,
            "Pre-update backup failed: {\\u000A  \"error\": \"disk full\"\\u000A}\\u202E");
}

// The excerpt brings its own leading breaks and heading, so an empty one adds nothing and the text
// ends with the break after the data sentence.
TEST(UpdateFlow, PromptTextWithoutNotesEndsWithOneLineBreak) {
  auto text = updates::update_prompt_text("18.1.0", "18.0.0", "beta", updates::release_notes_excerpt(std::nullopt));
  EXPECT_EQ(text,
            "Tavo 18.1.0 is available (you have 18.0.0).\n\nChannel: beta.\nSignature: required (minisign, "
            "version-bound).\nData: a verified local backup runs before install when Local Mode data exists; "
            "account data stays on the server.\n");
}

// A minisign public key made for these tests (base64 of the two-line file).
const char* const TEST_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjY5MjYwRTUxRUUzMjFEMgpSV1RTSWVNZTVXQ1NacnA1"
    "dkx0bVdmOG9Tenl2NkFnRjBoajdjSHYvcm9zTHZ2cG41bTZQenhxWAo=";

// Error texts are compared in full, so a change of wording in updater_config_from_settings has to
// be made here as well.
TEST(UpdateFlow, UpdaterSettingsTable) {
  // A null argument leaves the "updater" entry out altogether, which is a different case from an
  // entry with missing fields.
  auto config_with = [](const char* settings) {
    shell::AppConfig c;
    c.identity = {"Tavo", "18.0.0", "net.brevint.tavo"};
    if (settings) {
      std::string text = settings;
      // The search is case-sensitive, so it passes over the "pubkey" name and finds only the
      // placeholder. Settings without the placeholder are parsed as they stand.
      auto at = text.find("KEY");
      if (at != std::string::npos) text.replace(at, 3, TEST_PUBKEY);
      c.services["updater"] = nlohmann::json::parse(text);
    }
    return c;
  };
  auto good = updates::updater_config_from_settings(config_with(
      R"({"endpoints": ["https://app.example/native/latest.json"], "pubkey": "KEY", "requireSignedVersion": true,
          "windows": {"installMode": "passive"}})"));
  // ASSERT rather than EXPECT, since the lines below read through the result and need it to hold a
  // value.
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->endpoints, std::vector<std::string>{"https://app.example/native/latest.json"});
  EXPECT_TRUE(good->require_signed_version);
  // The version comes from the app's identity; the settings don't name one.
  EXPECT_EQ(good->current_version, "18.0.0");
  EXPECT_EQ(good->passive_args, std::vector<std::string>{"/P"});
  EXPECT_FALSE(good->installer_file_name.empty());

  struct Case { const char* what; const char* settings; std::string error; };
  // The row with an ftp address in second place shows that the scheme check goes past the first
  // endpoint.
  const Case cases[] = {
      {"plain http", R"({"endpoints": ["http://app.example/f.json"], "pubkey": "KEY"})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"second endpoint insecure", R"({"endpoints": ["https://a.example/f", "ftp://a.example/f"], "pubkey": "KEY"})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"no settings", nullptr, "The updater settings are missing."},
      {"no endpoints", R"({"endpoints": [], "pubkey": "KEY"})", "The updater settings name no endpoint."},
      {"endpoint not a text", R"({"endpoints": [1], "pubkey": "KEY"})", "Each updater endpoint must be a text."},
      {"no key", R"({"endpoints": ["https://a.example/f"]})", "The updater settings have no public key."},
      {"unknown install mode", R"({"endpoints": ["https://a.example/f"], "pubkey": "KEY",
          "windows": {"installMode": "basicUi"}})", "Unknown updater install mode \"basicUi\"."},
  };
  for (const auto& c : cases) {
    auto got = updates::updater_config_from_settings(config_with(c.settings));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.error) << c.what;
  }
  // Only the failure is required here; the key parser's message is left open.
  EXPECT_FALSE(updates::updater_config_from_settings(
      config_with(R"({"endpoints": ["https://a.example/f"], "pubkey": "bm90IGEga2V5"})")))
      << "a key that does not parse";
}

}  // namespace
