// The eight page commands, each from a web view it is granted to and from
// one it is not, with the answer shapes the pages rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/shell_state.hpp"
#include "src/mode/mode.hpp"
#include "startup_fixture.hpp"

namespace tavo::testing {
namespace {

using nlohmann::json;

// Every test here begins with the setup routine finished and an overlay window open next to main,
// so commands can be sent from content, titlebar and overlay alike.
class CommandsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // The backend keeps asking for the overlay, so its poller leaves it open.
    auto script = write_file("backend-script.json",
                             R"({"GET /api/operator/desktop/overlay": {"status": 200, "json": {"show": true}}})");
    // Has to follow ShellFixture::SetUp, which unsets this variable and creates the folder the
    // script is written to.
    os::set_env("TAVO_TEST_BACKEND_SCRIPT", script.string());
    start({});
    wait_for_setup();
    // The operator overlay's window, as Local Mode opens it.
    backend_->sync([&] {
      auto overlay = app_->create_window(shell::WindowOptions{.label = "overlay", .title = "Tavo"});
      // A failed ASSERT leaves only this lambda, which is enough to keep the next line from
      // dereferencing an absent window.
      ASSERT_TRUE(overlay);
      ASSERT_TRUE(overlay->add_webview(shell::WebViewOptions{.label = "overlay", .url = "overlay.html"}));
    });
  }
};

// The command name is repeated exactly as sent, so a refused "get_mode " shows its trailing space
// in the message.
std::string not_allowed(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// The rows share one running shell, so their order is part of the test. The overlay_stop row
// expects "Local Mode isn't running" and must stay ahead of the start_local rows, which start a
// backend that then keeps running for the checks after the loop.
TEST_F(CommandsTest, EachCommandFromGrantedAndOtherWebViews) {
  struct Case {
    const char* webview;
    const char* command;
    json args;
    bool ok;
    // For a refused call this is the error text, for an accepted one the returned value; nullptr
    // stands for a JSON null.
    json answer;  // a string matched as a regular expression when `pattern`
    bool pattern = false;
  } cases[] = {
      {"content", "get_mode", json::object(), true, nullptr},
      {"titlebar", "get_mode", {{"mode", "local"}}, true, nullptr},  // window grant; unread keys ignored
      {"overlay", "get_mode", json::object(), false, not_allowed("get_mode")},
      {"content", "Get_mode", json::object(), false, not_allowed("Get_mode")},
      {"content", "get_mode ", json::object(), false, not_allowed("get_mode ")},
      {"content", "set_mode", {{"mode", "offline"}}, false, "unknown mode"},
      {"content", "set_mode", {{"mode", ""}}, false, "unknown mode"},
      {"content", "set_mode", json::object(), false,
       "invalid args `mode` for command `set_mode`: command set_mode missing required key mode"},
      {"content", "set_mode", {{"mode", 7}}, false,
       "invalid args `mode` for command `set_mode`: invalid type: number, expected a string"},
      {"content", "set_mode", nullptr, false,
       "invalid args `mode` for command `set_mode`: command set_mode missing required key mode"},
      {"overlay", "set_mode", {{"mode", "local"}}, false, not_allowed("set_mode")},
      {"content", "shell_info", json::object(), true,
       json::parse(R"({"app_host":"app.tavo.example","local_available":true,"safe_mode":false,
         "update_prefs":{"auto_install":false,"automatic":true,"channel":"stable","interval_hours":6,
         "skip_on_metered":true,"skipped_version":null},"version":"18.0.0"})")},
      {"overlay", "shell_info", json::object(), false, not_allowed("shell_info")},
      {"overlay", "overlay_stop", json::object(), false, "Local Mode isn't running"},
      {"content", "overlay_stop", json::object(), false, not_allowed("overlay_stop")},
      {"titlebar", "update_ready", json::object(), true, nullptr},
      {"content", "update_ready", json::object(), false, not_allowed("update_ready")},
      {"titlebar", "apply_update", json::object(), true, false},
      {"content", "apply_update", json::object(), false, not_allowed("apply_update")},
      {"titlebar", "content_action", {{"action", "back"}}, true, nullptr},
      {"titlebar", "content_action", {{"action", "Back"}}, false, "Unknown title-bar action."},
      {"titlebar", "content_action", {{"action", " back"}}, false, "Unknown title-bar action."},
      {"titlebar", "content_action", {{"action", "quit"}}, false, "Unknown title-bar action."},
      {"titlebar", "content_action", {{"action", nullptr}}, false,
       "invalid args `action` for command `content_action`: invalid type: null, expected a string"},
      {"content", "content_action", {{"action", "back"}}, false, not_allowed("content_action")},
      {"overlay", "start_local", json::object(), false, not_allowed("start_local")},
      {"content", "start_local", json::object(), true, R"(http://127\.0\.0\.1:[0-9]+/\?local=[0-9a-f]{64})", true},
      {"titlebar", "start_local", json::object(), true, R"(http://127\.0\.0\.1:[0-9]+/\?local=[0-9a-f]{64})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.webview) + " " + c.command + " " + c.args.dump());
    // The arguments go out unchanged, including the row that passes null instead of an object.
    // That row gets the same missing-key answer as an empty object.
    auto answer = backend_->invoke(c.webview, c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << answer.value.dump();
    if (c.pattern) {
      // Fatal, because get<std::string>() on the next line throws when the value is not a string.
      ASSERT_TRUE(answer.value.is_string());
      // regex_match must cover the whole string, so 63 or 65 hex digits after local=, or any text
      // after them, fail the row.
      EXPECT_TRUE(std::regex_match(answer.value.get<std::string>(), std::regex(c.answer.get<std::string>())))
          << answer.value;
    } else {
      // Comparing text is also stricter on numbers: json's == treats 6 and 6.0 as equal, while
      // their dumps differ.
      EXPECT_EQ(answer.value.dump(), c.answer.dump());  // dump: the key order counts
    }
  }
  // Nothing that was refused wrote a mode; the one backend was reused.
  EXPECT_FALSE(std::filesystem::exists(local_data() / "mode.json"));
  // Two start_local rows succeed, one from content and one from titlebar, yet the backend log may
  // name a single process.
  EXPECT_EQ(started_pids().size(), 1u);
  // The apply_update row answered false because UpdateLog::staged is false by default; the request
  // is recorded all the same. Contains leaves room for other entries, such as "timer" or "idle".
  EXPECT_THAT(updates_->entries(), ::testing::Contains("apply restart"));
  // ElementsAre allows exactly one script: "Back", " back" and "quit" were refused without running
  // anything in the page.
  EXPECT_THAT(backend_->webview("content")->scripts, ::testing::ElementsAre("history.back()"));

  // With Local Mode running the overlay's Stop reaches the backend.
  auto stop = backend_->invoke("overlay", "overlay_stop");
  EXPECT_TRUE(stop.ok) << stop.value;
  // The same call from the same web view failed in the table; what has changed is that start_local
  // has run since.
  EXPECT_EQ(stop.value, nullptr);
}

TEST_F(CommandsTest, ModeIsStoredAndCommandLineWins) {
  // Mode names are trimmed and matched without regard to case, so " LOCAL " is stored as Local.
  // Command names and title-bar actions get no such leeway: "Get_mode" and " back" are refused in
  // the table above.
  auto set = backend_->invoke("content", "set_mode", {{"mode", " LOCAL "}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(set.value, nullptr);
  // Checked in two places: the stored choice, read through the application's folders, and the name
  // that get_mode gives the page.
  EXPECT_EQ(read_mode(app_folders(*app_)), Mode::Local);
  EXPECT_EQ(backend_->invoke("content", "get_mode").value, "local");
  ASSERT_TRUE(backend_->invoke("content", "set_mode", {{"mode", "account"}}).ok);
  EXPECT_EQ(backend_->invoke("content", "get_mode").value, "account");
  // A refused name leaves the stored choice alone.
  EXPECT_FALSE(backend_->invoke("content", "set_mode", {{"mode", "offline"}}).ok);
  // Still Account, the last accepted choice, and not nullopt: a refused name neither overwrites
  // nor clears what was stored.
  EXPECT_EQ(read_mode(app_folders(*app_)), Mode::Account);
}

// The disk refuses the mode file (a folder stands in its way, as a full disk
// would refuse it): the page hears the reason, and so does standard error,
// once, with the file's name.
TEST_F(CommandsTest, AModeThatCannotBeSavedIsSaidOnceOnStandardError) {
  // create_directories turns mode.json itself into a folder, and the child inside keeps it from
  // being empty, so a plain file cannot take its place.
  const auto file = local_data() / "mode.json";
  ASSERT_TRUE(os::create_directories(file / "in-the-way"));
  ::testing::internal::CaptureStderr();
  // Only this call runs between the start and the end of the capture, which keeps messages from
  // the set-up out of the line count below.
  auto set = backend_->invoke("content", "set_mode", {{"mode", "local"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(set.ok);
  ASSERT_TRUE(set.value.is_string());
  const std::string reason = set.value.get<std::string>();
  EXPECT_FALSE(reason.empty());
  // One newline means one finished line: a second report, or a line without its end, would fail
  // here.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, ::testing::StartsWith("mode: "));
  EXPECT_THAT(err, ::testing::HasSubstr(file.string()));
  // The number after this text is left open, since error codes differ between systems.
  EXPECT_THAT(err, ::testing::HasSubstr("(os error ")) << err;
  // The folder standing at the file's path reads as no stored mode, the same result as a missing
  // file.
  EXPECT_EQ(read_mode(app_folders(*app_)), std::nullopt);
}

// Derives straight from ShellFixture because its tests call start() themselves, with their own
// arguments and environment.
class CommandLineModeTest : public ShellFixture {};

TEST_F(CommandLineModeTest, ArgumentsOverrideTheStoredMode) {
  // Contradicting flags do not stop the start. The expected answer is account, although --local
  // stands between the two --account flags.
  start({{"--account", "--local", "--account"}});
  wait_for_setup();
  // Written after the start and with the opposite value, so an answer taken from the file would be
  // "local" and fail the check.
  ASSERT_TRUE(write_mode(app_folders(*app_), Mode::Local));
  EXPECT_EQ(backend_->invoke("content", "get_mode").value, "account");
}

TEST_F(CommandLineModeTest, ShellInfoInRecoveryWithoutBackendProgram) {
  // Replaces the test backend that SetUp put in this variable, and must come before start(). It is
  // the reason local_available is expected to be false.
  os::set_env("TAVO_LOCAL_BACKEND", (dir_ / "no-such-program").string());
  start({{"--recovery"}});
  // wait_for_setup() cannot finish while a blocking dialog is open, so the answer is queued before
  // waiting.
  backend_->queue_dialog_answer(0);
  wait_for_setup();
  // A prefs file with other values is read afresh at the call.
  write_file(app_->paths().roaming_data / "update-prefs.json",
             R"({"interval_hours":2,"channel":"beta","skip_on_metered":false,"skipped_version":"18.1.0",
                 "auto_install":true,"automatic":false})");
  auto info = backend_->invoke("content", "shell_info");
  ASSERT_TRUE(info.ok);
  // The preferences come back in sorted key order, not in the file's: interval_hours is first in
  // the file, auto_install first in the answer.
  EXPECT_EQ(info.value.dump(),
            R"({"app_host":"app.tavo.example","local_available":false,"safe_mode":true,)"
            R"("update_prefs":{"auto_install":true,"automatic":false,"channel":"beta","interval_hours":2,)"
            R"("skip_on_metered":false,"skipped_version":"18.1.0"},"version":"18.0.0"})");
}

class ContentActionTest : public ShellFixture {};

TEST_F(ContentActionTest, SwitchModeClearsTheModeAndShowsTheChooser) {
  start({});
  wait_for_setup();
  ASSERT_TRUE(write_mode(app_folders(*app_), Mode::Account));
  // Moves content off the chooser page and hides main, so that the URL and visibility checks below
  // can pass only if switch-mode really brings them back.
  backend_->sync([&] {
    (void)app_->webview("content")->navigate("https://app.tavo.example/");
    (void)app_->window("main")->hide();
  });
  auto answer = backend_->invoke("titlebar", "content_action", {{"action", "switch-mode"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // Clearing the mode removes the file altogether; it does not write an empty or default choice.
  EXPECT_FALSE(std::filesystem::exists(local_data() / "mode.json"));
  EXPECT_EQ(content_url(), shell::embedded_url("index.html"));
  EXPECT_TRUE(backend_->window("main")->visible);
  EXPECT_TRUE(backend_->window("main")->focused);
}

TEST_F(ContentActionTest, WithoutContentSurfaceNothingChanges) {
  start({});
  wait_for_setup();
  ASSERT_TRUE(write_mode(app_folders(*app_), Mode::Account));
  backend_->sync([&] { ASSERT_TRUE(app_->webview("content")->close()); });
  // "nonsense" gets the same answer as the two real actions, so the content view is looked up
  // before the action name is judged. With the view present, an unknown name gets "Unknown
  // title-bar action." instead.
  for (const char* action : {"switch-mode", "back", "nonsense"}) {
    auto answer = backend_->invoke("titlebar", "content_action", {{"action", action}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Content surface unavailable.");
  }
  // switch-mode deletes this file in the test above; here it gives up before that step, so the
  // user's choice survives.
  EXPECT_TRUE(std::filesystem::exists(local_data() / "mode.json"));
}

}  // namespace
}  // namespace tavo::testing
