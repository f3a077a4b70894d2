// Deep links confirmed or refused, second starts, the tray's entries and icon
// events, the autostart toggle, and every way Tavo ends stopping its children.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <variant>

#include "platform/os/process.hpp"
#include "platform/window-shell/core.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "src/lib/deep_link_route.hpp"
#include "src/lib/lifecycle.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/shell_state.hpp"
#include "src/mode/mode.hpp"
#include "src/updates/notices.hpp"
#include "src/updates/staged_update.hpp"
#include "startup_fixture.hpp"

namespace tavo::testing {
namespace {

using shell::MessageKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests compare dialog text against this sentence character for character, either as the
// ending after a blank line or joined to the full expected text, so a change of wording in the
// dialog has to be made here too.
constexpr const char* NOTICE =
    "Tavo will not act on this link until you confirm. Imports keep triggers, cloud and paid models off.";

// Builds the script an accepted link is expected to run in "content": route("#/c/a_1") gives
// window.location.hash = "#/c/a_1". The hash goes in unescaped, so pass one without quotes or
// backslashes.
std::string route(const std::string& hash) { return "window.location.hash = \"" + hash + "\""; }

// Asks the planner itself for the expected message, so a test using it checks that the message
// reaches the dialog, not how it is worded. If the link is planned as anything but a refusal,
// std::get throws and the test fails.
std::string refusal_of(std::string_view link) { return std::get<DeepLinkRefusal>(plan_deep_link(link)).message; }

// Polls with a zero timeout, so it never waits for the answer. That lets a test assert that a
// reply is still being held back while a dialog is open.
bool ready(std::future<shell::headless::IpcAnswer>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class LinksTest : public ShellFixture {};

TEST_F(LinksTest, TwoLinksAreConfirmedInTurnBeforeTheTrayAndUpdates) {
  start({{"tavo://chat?id=a_1", "tavo://pair?code=AB-12"}});
  auto first = backend_->wait_for_dialogs(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].blocking);
  EXPECT_EQ(first[0].dialog.title, "Open Tavo link?");
  EXPECT_EQ(first[0].dialog.kind, MessageKind::Info);
  EXPECT_THAT(first[0].dialog.buttons, ElementsAre("Continue", "Cancel"));
  // Only a deliberate press of Continue consents.
  EXPECT_EQ(first[0].dialog.default_button, std::nullopt);
  // Both indexes count into the button list above, where 0 is Continue and 1 is Cancel. Focus
  // therefore starts on the button that declines.
  EXPECT_EQ(first[0].dialog.focus_button, std::optional<std::size_t>(1));
  EXPECT_EQ(first[0].dialog.accept_button, std::optional<std::size_t>(0));
  EXPECT_THAT(first[0].dialog.text, ::testing::EndsWith(std::string("\n\n") + NOTICE));
  // A Continue sent as soon as the dialog appears is turned down and leaves the dialog open, which
  // is why the same id can be answered again below with answer_dialog_when_ready.
  EXPECT_FALSE(backend_->answer_dialog(first[0].id, 0)) << "Continue answered at once";
  // The rest of the start waits for the answer.
  EXPECT_FALSE(backend_->tray("tavo"));
  // The log is empty here and holds "timer" and "idle" at the end of the test; the pair of checks
  // shows that update work starts after the links are settled, not beside them.
  EXPECT_THAT(updates_->entries(), IsEmpty());

  ASSERT_TRUE(backend_->answer_dialog_when_ready(first[0].id, 0));
  auto both = backend_->wait_for_dialogs(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[1].blocking);
  // Both answers must be in before wait_for_setup, because the setup routine is itself held up by
  // the blocking dialogs and could not finish with one of them open.
  ASSERT_TRUE(backend_->answer_dialog_when_ready(both[1].id, 0));
  wait_for_setup();

  EXPECT_THAT(backend_->webview("content")->scripts, ElementsAre(route("#/c/a_1"), route("#/settings?pair=AB-12")));
  EXPECT_TRUE(backend_->tray("tavo"));
  EXPECT_THAT(updates_->entries(), ElementsAre("timer", "idle"));
}

TEST_F(LinksTest, RefusalIsShownWithoutWaitingAndDeclineLeavesHiddenWindowHidden) {
  start({{"--hidden", "tavo://nowhere?id=1", "tavo://import?path=flows/my%20file.tavo-workflow", "TAVO://chat?id=2"}});
  // Waiting for two dialogs without answering the first is part of the check: a refusal that
  // blocked would keep the confirmation from appearing.
  auto shown = backend_->wait_for_dialogs(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[0].blocking);
  EXPECT_TRUE(shown[0].open);  // still open while the confirmation is asked
  EXPECT_EQ(shown[0].dialog.title, "Tavo link refused");
  EXPECT_EQ(shown[0].dialog.kind, MessageKind::Warning);
  EXPECT_EQ(shown[0].dialog.text, refusal_of("tavo://nowhere?id=1"));
  EXPECT_TRUE(shown[0].dialog.buttons.empty());
  // The path is shown percent-decoded, so "my%20file" in the link reads "my file" to the user who
  // has to judge it.
  EXPECT_EQ(shown[1].dialog.text,
            std::string("Import flows/my file.tavo-workflow (preview only \xE2\x80\x94 triggers and cloud stay off)\n\n") +
                NOTICE);
  // Hidden before the link was handed on.
  EXPECT_FALSE(backend_->window("main")->visible);

  // Cancel goes through the plain answer_dialog, without the readiness wait that Continue gets in
  // the other tests.
  backend_->answer_dialog(shown[1].id, 1);  // Cancel
  wait_for_setup();
  EXPECT_EQ(backend_->dialogs().size(), 2u);  // the upper-case scheme is no link
  EXPECT_FALSE(backend_->window("main")->visible);
  EXPECT_THAT(backend_->webview("content")->scripts, IsEmpty());
}

// The counterpart of the declined import above: consent overrides "--hidden", so the window is
// shown and focused as well as routed.
TEST_F(LinksTest, AcceptingShowsTheHiddenWindowAndRoutes) {
  start({{"--hidden", "tavo://import?path=flows/my%20file~1.tavo-workflow"}});
  auto shown = backend_->wait_for_dialogs(1);
  ASSERT_TRUE(backend_->answer_dialog_when_ready(shown[0].id, 0));
  wait_for_setup();
  auto main = backend_->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  // The path is decoded from the link and encoded again for the hash, more strictly than it came
  // in: "/" turns into %2F and "~" into %7E, while the space is %20 on both sides.
  EXPECT_THAT(backend_->webview("content")->scripts,
              ElementsAre(route("#/import?path=flows%2Fmy%20file%7E1.tavo-workflow")));
}

// The first second start holds the main thread in its confirmation. An IPC call and another second
// start are then sent, and both must stay unanswered until that dialog closes, so that nothing
// acts behind an open question.
TEST_F(LinksTest, WhileAConfirmationIsOpenCommandsAndSecondStartsWait) {
  start({});
  wait_for_setup();
  // The future completes only when on_second_instance returns, that is after its dialog is
  // answered. Calling get() on it before then would block the test for good.
  auto first = app_->post_to_main([&] { on_second_instance(*app_, {"/opt/tavo/tavo", "tavo://chat?id=1"}, "/"); });
  auto shown = backend_->wait_for_dialogs(1);
  ASSERT_EQ(shown.size(), 1u);

  auto call = backend_->send_ipc(shell::IpcMessage{"content", shell::embedded_url("index.html"), true,
                                                   R"({"id":1,"cmd":"get_mode","args":{}})"});
  auto second = app_->post_to_main([&] { on_second_instance(*app_, {"/opt/tavo/tavo", "tavo://chat?id=2"}, "/"); });
  backend_->sync([] {});  // both have reached the main thread by now
  // With the first dialog still open, the command has no reply and the second link has no dialog;
  // one of either would mean work slipped past the confirmation.
  EXPECT_FALSE(ready(call));
  EXPECT_EQ(backend_->dialogs().size(), 1u);

  ASSERT_TRUE(backend_->answer_dialog_when_ready(shown[0].id, 0));
  auto both = backend_->wait_for_dialogs(2);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_TRUE(backend_->answer_dialog_when_ready(both[1].id, 0));
  // Waiting for both posted calls makes sure their routing is done before the scripts are read.
  first.get();
  second.get();
  // The wait is bounded, so a reply that never comes fails the test here instead of hanging it in
  // get().
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // No mode was stored or passed to this start, so get_mode answers null.
  EXPECT_EQ(call.get().value, nullptr);
  EXPECT_THAT(backend_->webview("content")->scripts, ElementsAre(route("#/c/1"), route("#/c/2")));
}

// Same rule for the tray: a menu entry and an icon click that arrive during a confirmation are
// kept, not dropped, and take effect after it. The link is cancelled so that the actions seen
// afterwards can come only from the tray.
TEST_F(LinksTest, WhileAConfirmationIsOpenTrayActionsWaitAndRunAfterIt) {
  start({});
  wait_for_setup();
  auto link = app_->post_to_main([&] { on_second_instance(*app_, {"/opt/tavo/tavo", "tavo://chat?id=1"}, "/"); });
  auto shown = backend_->wait_for_dialogs(1);
  ASSERT_EQ(shown.size(), 1u);
  // Hidden again so that the tray click has a visible effect to be caught by: if it acted too
  // early, the window would be showing at the check below.
  backend_->sync([&] { (void)app_->window("main")->hide(); });  // the second start showed it

  backend_->click_tray_item("tavo", "safe-mode");
  shell::TrayIconEvent left_up;  // a left click, released
  backend_->sync([&] { app_->core().on_tray_icon_event("tavo", left_up); });
  backend_->sync([] {});
  EXPECT_EQ(backend_->dialogs().size(), 1u) << "a tray entry acted over the confirmation";
  EXPECT_FALSE(backend_->window("main")->visible) << "a tray click acted over the confirmation";

  backend_->answer_dialog(shown[0].id, 1);  // Cancel
  link.get();
  // The held "safe-mode" entry opens the second dialog once the first is gone.
  auto after = backend_->wait_for_dialogs(2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].dialog.title, "Safe mode");
  // The icon click was queued behind the menu entry, so one more round through the main thread
  // lets it run before visibility is read.
  backend_->sync([] {});
  EXPECT_TRUE(backend_->window("main")->visible);
  EXPECT_THAT(backend_->webview("content")->scripts, IsEmpty());
}

TEST_F(LinksTest, SecondStart) {
  start({});
  wait_for_setup();
  backend_->sync([&] { (void)app_->window("main")->hide(); });
  auto done = app_->post_to_main([&] {
    on_second_instance(*app_,
                       {"tavo://chat?id=9", "--check-updates", "--safe-mode", "--recovery", "--hidden", "--local",
                        "Tavo://chat?id=3", "tavo://chat?id=1", "--check-updates"},
                       "/somewhere");
  });
  auto shown = backend_->wait_for_dialogs(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(backend_->window("main")->visible);  // before the link, "--hidden" notwithstanding
  ASSERT_TRUE(backend_->answer_dialog_when_ready(shown[0].id, 0));
  done.get();
  EXPECT_EQ(backend_->dialogs().size(), 1u);  // only "tavo://chat?id=1"; no recovery notice
  EXPECT_THAT(updates_->entries(), ElementsAre("timer", "idle", "check manual"));
  // "--safe-mode", "--recovery" and "--local" have no effect on a Tavo that is already running:
  // the flag, the tooltip and the local port stay as the first start left them.
  EXPECT_FALSE(SAFE_MODE.load());
  EXPECT_EQ(backend_->tray("tavo")->tooltip, "Tavo");
  EXPECT_FALSE(port_.is_set());
  EXPECT_THAT(backend_->webview("content")->scripts, ElementsAre(route("#/c/1")));
}

// ---- tray -------------------------------------------------------------------------

class TrayTest : public ShellFixture {
 protected:
  void click(const std::string& item) {
    backend_->click_tray_item("tavo", item);
    backend_->sync([] {});  // changes handed to the main thread have run
  }
  // Events are delivered on the main thread through sync, so the handler has returned when this
  // does.
  void icon(shell::TrayIconEvent event) {
    backend_->sync([&] { app_->core().on_tray_icon_event("tavo", event); });
  }
  // Sets the starting point for visibility checks: a window found visible later was shown by the
  // action under test.
  void hide_main() {
    backend_->sync([&] { (void)app_->window("main")->hide(); });
  }
  // Returns nullopt when the tray or its entry is absent. Compared with true or false that matches
  // neither, so a missing entry cannot pass for an unchecked one.
  std::optional<bool> autostart_checked() {
    auto tray = backend_->tray("tavo");
    if (!tray) return std::nullopt;
    for (const auto& item : tray->menu)
      if (item.id == "autostart") return item.checked;
    return std::nullopt;
  }
};

// Started with "--recovery", so the tooltip carries the safe mode suffix while the entries are the
// full set, all enabled. Position matters beyond looks: another test reads the update entry as
// menu[3].
TEST_F(TrayTest, MenuEntriesInOrder) {
  start({{"--recovery"}});
  backend_->queue_dialog_answer(0);
  wait_for_setup();
  auto tray = backend_->tray("tavo");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Tavo (safe mode)");
  std::vector<std::tuple<std::string, std::string, bool>> menu;
  for (const auto& item : tray->menu) {
    EXPECT_TRUE(item.enabled);
    // The last member tells whether the entry can carry a mark, not whether it is marked now; only
    // "autostart" can.
    menu.emplace_back(item.id, item.label, item.check);
  }
  EXPECT_THAT(menu, ElementsAre(std::tuple("open", "Open Tavo", false),
                                std::tuple("quick-ask", "Quick ask\xE2\x80\xA6", false),
                                std::tuple("reload", "Reload", false),
                                std::tuple("update", "Check for updates", false),
                                std::tuple("pause-agents", "Pause all agents", false),
                                std::tuple("safe-mode", "Restart in safe mode\xE2\x80\xA6", false),
                                std::tuple("switch", "Switch mode\xE2\x80\xA6", false),
                                std::tuple("autostart", "Start with Windows", true),
                                std::tuple("quit", "Quit Tavo", false)));
}

// All rows run against one started application, so each compares only what its own click added. An
// unknown entry is included to show that it does nothing.
TEST_F(TrayTest, EachEntryActs) {
  struct Case {
    const char* item;
    bool staged = false;
    // Expected visibility after the click, from a window hidden just before; entries such as
    // "reload" must leave it hidden.
    bool shown;
    std::vector<std::string> scripts;
    // The update entry first tries to apply a staged update with a restart. Without one it goes on
    // to a manual check, giving "apply restart" and "check manual"; with one, the first entry
    // stands alone.
    std::vector<std::string> updates;
    std::vector<std::string> dialog_titles;
  } cases[] = {
      {.item = "open", .shown = true},
      {.item = "quick-ask", .shown = true, .scripts = {"window.dispatchEvent(new CustomEvent('tavo:quick-ask'))"}},
      {.item = "reload", .shown = false, .scripts = {"location.reload()"}},
      {.item = "update", .shown = false, .updates = {"apply restart", "check manual"}},
      {.item = "update", .staged = true, .shown = false, .updates = {"apply restart"}},
      {.item = "pause-agents", .shown = true, .scripts = {"window.location.hash = '#/settings?section=assistants'"}},
      {.item = "safe-mode", .shown = false, .dialog_titles = {"Safe mode"}},
      {.item = "no-such-item", .shown = false},
  };
  start({});
  wait_for_setup();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + (c.staged ? " staged" : ""));
    hide_main();
    updates_->staged = c.staged;
    // The logs keep growing over the loop, so the sizes before the click mark where this row
    // begins. The first "update" row finds "timer" and "idle" already logged and compares from
    // index 2; the staged row after it compares from index 4.
    auto scripts_before = backend_->webview("content")->scripts.size();
    auto dialogs_before = backend_->dialogs().size();
    auto updates_before = updates_->entries().size();
    click(c.item);

    EXPECT_EQ(backend_->window("main")->visible, c.shown);
    auto scripts = backend_->webview("content")->scripts;
    EXPECT_EQ(std::vector(scripts.begin() + scripts_before, scripts.end()), c.scripts);
    auto updates = updates_->entries();
    EXPECT_EQ(std::vector(updates.begin() + updates_before, updates.end()), c.updates);
    std::vector<std::string> titles;
    auto dialogs = backend_->dialogs();
    for (auto it = dialogs.begin() + dialogs_before; it != dialogs.end(); ++it) titles.push_back(it->dialog.title);
    EXPECT_EQ(titles, c.dialog_titles);
  }
  // The last dialog is still the one from the "safe-mode" row, since the unknown entry after it
  // opens none.
  auto safe = backend_->dialogs().back();
  EXPECT_FALSE(safe.blocking);
  EXPECT_EQ(safe.dialog.kind, MessageKind::Info);
  EXPECT_EQ(safe.dialog.text,
            "Relaunch Tavo with --safe-mode to disable plugins, MCP, autonomous agents and custom themes for this "
            "session.");
  // The entry only tells the user how to relaunch; safe mode is not switched on in the running
  // process.
  EXPECT_FALSE(SAFE_MODE.load());
  EXPECT_EQ(backend_->tray("tavo")->tooltip, "Tavo");
}

// Started in safe mode on purpose: the update tooltip replaces the safe mode one instead of being
// added to it.
TEST_F(TrayTest, AStagedUpdateRelabelsTheEntryAndIsReported) {
  start({{"--safe-mode"}});
  wait_for_setup();
  EXPECT_EQ(backend_->invoke("titlebar", "update_ready").value, nullptr);
  // This is state shared by the whole process, so it is taken out again at the end of the test;
  // left in place, it would be seen by tests that run later.
  updates::STAGED_UPDATE.store(updates::StagedUpdate{updater::Update{.version = "18.1.0"}, "installer"});
  // Announced on the main thread; the empty sync after it gives tray changes that were handed on a
  // chance to run before the tray is read.
  backend_->sync([&] { updates::announce_update_ready(*app_, "18.1.0"); });
  backend_->sync([] {});
  auto tray = backend_->tray("tavo");
  EXPECT_EQ(tray->tooltip, "Tavo \xE2\x80\x94 update 18.1.0 ready");
  EXPECT_EQ(tray->menu[3].id, "update");
  EXPECT_EQ(tray->menu[3].label, "Restart to update (Tavo 18.1.0)");
  EXPECT_EQ(backend_->invoke("titlebar", "update_ready").value, "18.1.0");
  (void)updates::STAGED_UPDATE.take();
}

// Switching mode has to delete the stored mode and show the window even when there is no "content"
// webview left to send back to the start page.
TEST_F(TrayTest, SwitchClearsTheModeWithOrWithoutContent) {
  start({});
  wait_for_setup();
  // The round with content must come first, because the other one closes the webview and nothing
  // here creates it again.
  for (bool with_content : {true, false}) {
    SCOPED_TRACE(with_content ? "content" : "no content");
    // Written anew in each round, since the switch deletes the file and a second round without it
    // would prove nothing.
    ASSERT_TRUE(write_mode(app_folders(*app_), Mode::Local));
    backend_->sync([&] {
      // Moves "content" off the start page first, so that finding index.html afterwards shows the
      // switch navigated there.
      if (with_content) (void)app_->webview("content")->navigate("https://app.tavo.example/");
      else (void)app_->webview("content")->close();
    });
    hide_main();
    click("switch");
    EXPECT_FALSE(std::filesystem::exists(local_data() / "mode.json"));
    EXPECT_TRUE(backend_->window("main")->visible);
    if (with_content) {
      EXPECT_EQ(content_url(), shell::embedded_url("index.html"));
    }
  }
}

// One row shows the window. The others differ from it in the button, the button state or the kind
// of event, so each of the three conditions is tested by itself.
TEST_F(TrayTest, OnlyALeftButtonReleaseShowsTheWindow) {
  using Kind = shell::TrayIconEvent::Kind;
  using shell::ButtonState;
  using shell::MouseButton;
  struct Case {
    shell::TrayIconEvent event;
    bool shows;
  } cases[] = {
      {{Kind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{Kind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{Kind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{Kind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{Kind::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{Kind::Move, MouseButton::Left, ButtonState::Up}, false},
      {{Kind::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  start({});
  wait_for_setup();
  for (const auto& c : cases) {
    // Packs the three enum values into one number, kind in the hundreds, button in the tens and
    // state in the units, to tell which row failed.
    SCOPED_TRACE(static_cast<int>(c.event.kind) * 100 + static_cast<int>(c.event.button) * 10 +
                 static_cast<int>(c.event.state));
    // Minimized as well as hidden, because showing alone would leave the window minimized; a click
    // that counts must undo both.
    backend_->sync([&] {
      (void)app_->window("main")->minimize();
      (void)app_->window("main")->hide();
    });
    icon(c.event);
    auto main = backend_->window("main");
    EXPECT_EQ(main->visible, c.shows);
    EXPECT_EQ(!main->minimized, c.shows);
  }
}

// Each click flips the service, and the mark is then read back from it. That is why a service that
// ignores the change keeps its mark instead of showing the wish of the user.
TEST_F(TrayTest, AutostartMarkFollowsTheService) {
  autostart_->enabled = true;
  start({});
  wait_for_setup();
  EXPECT_THAT(autostart_->launch_args, ElementsAre("--hidden"));
  EXPECT_EQ(autostart_checked(), true);
  click("autostart");
  EXPECT_FALSE(autostart_->enabled);
  EXPECT_EQ(autostart_checked(), false);
  click("autostart");
  EXPECT_TRUE(autostart_->enabled);
  EXPECT_EQ(autostart_checked(), true);
  {
    // A service that takes the change and keeps its state: the mark shows the state.
    std::lock_guard lock(autostart_->mutex);
    // From here the service stays on whatever it is told. The next click asks for off, the state
    // read back is still on, and so the mark stays.
    autostart_->changes_ignored = true;
  }
  click("autostart");
  EXPECT_EQ(autostart_checked(), true);
}

// The service is really on while its query fails, so an unchecked mark can come only from the
// failed query.
TEST_F(TrayTest, AutostartQueryFailingMeansUnchecked) {
  autostart_->enabled = true;
  autostart_->query_fails = true;
  start({});
  wait_for_setup();
  EXPECT_EQ(autostart_checked(), false);
  // The toggle takes "no" as the first answer, turns it on, and with no
  // second answer keeps the first.
  click("autostart");
  // This holds only if the toggle took the failed query as "no": had it taken "yes", the click
  // would have turned the service off.
  EXPECT_TRUE(autostart_->enabled);
  EXPECT_EQ(autostart_checked(), false);
}

// ---- exit -------------------------------------------------------------------------

class ExitTest : public ShellFixture {};

// Each row starts Tavo with child processes, ends it in one way and expects none of them to be
// left. Rows run in one test, so the fixture is torn down and set up again between them.
TEST_F(ExitTest, NoChildOutlivesTavo) {
  enum class Way { TrayQuit, CloseMain, CloseAllWindows, AppExit };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Way way;
    // Counts the processes started so far, including ones that have ended; the next field counts
    // those still alive. In the last row that is 2 started and 1 running.
    std::size_t children;
    std::size_t running;  // before the end
  } cases[] = {
      {"Local Mode, tray quit", {"--local"}, Way::TrayQuit, 1, 1},
      {"Local Mode, main window closed", {"--local"}, Way::CloseMain, 1, 1},
      {"workspace connection, tray quit", {"--account", "--workspace-config", "{file}"}, Way::TrayQuit, 2, 2},
      {"workspace connection, last window closed", {"--account", "--workspace-config", "{file}"},
       Way::CloseAllWindows, 2, 2},
      // Local Mode took over the connection's backend and ended its node.
      {"connection reused by Local Mode, exit", {"--account", "--workspace-config", "{file}"}, Way::AppExit, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = write_file("connection.json", R"({"terminal_namespace":"ns","terminal_grants":["a"]})");
    std::vector<std::string> args;
    // "{file}" stands for the path of the connection file, which is known only once the fixture
    // has written it.
    for (const auto& a : c.args) args.push_back(a == "{file}" ? file.string() : a);
    start({args});
    wait_for_setup();
    // Starting Local Mode over a live connection is what reduces the two running children to one,
    // so it must happen before they are counted.
    if (c.way == Way::AppExit) {
      ASSERT_TRUE(backend_->invoke("content", "start_local").ok);
    }
    ASSERT_EQ(started_pids().size(), c.children);
    auto pids = started_pids();
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(pids.begin(), pids.end(), os::process_exists)), c.running);

    switch (c.way) {
      case Way::TrayQuit: backend_->click_tray_item("tavo", "quit"); break;
      case Way::CloseMain: backend_->request_close("main"); break;
      case Way::CloseAllWindows:
        // A second window keeps Tavo running after "main" closes, so the end comes from closing
        // the last window and not from closing the main one.
        backend_->sync([&] {
          auto other = app_->create_window(shell::WindowOptions{.label = "preview-1", .title = "x"});
          ASSERT_TRUE(other);
        });
        backend_->request_close("main");
        backend_->sync([] {});  // still running with a window left
        backend_->request_close("preview-1");
        break;
      case Way::AppExit: app_->exit(0); break;
    }
    join();
    EXPECT_EQ(exit_code_, 0);
    // Contains, not an exact list: rows in account mode have also logged "timer" and "idle" by
    // now, while the Local Mode rows have not.
    EXPECT_THAT(updates_->entries(), ::testing::Contains("apply no-restart"));
    expect_all_children_gone();  // before the managed records are dropped
    TearDown();
    SetUp();
    // A fresh log, so that the "apply no-restart" of this row cannot satisfy the check in the
    // next.
    updates_ = std::make_shared<UpdateLog>();
  }
}

// Quitting offers a staged update the chance to install without a restart. When it takes that, the
// usual stopping of children is skipped, so here the backend is expected to be alive after the
// exit, unlike in the test above.
TEST_F(ExitTest, StagedUpdateIsLeftToTheInstaller) {
  start({{"--local"}});
  wait_for_setup();
  updates_->staged = true;
  backend_->click_tray_item("tavo", "quit");
  join();
  // The exact list works here because Local Mode logs no "timer" or "idle" of its own.
  EXPECT_THAT(updates_->entries(), ElementsAre("apply no-restart"));
  // Installing replaced the stop; the records still own the backend.
  ASSERT_EQ(started_pids().size(), 1u);
  EXPECT_TRUE(os::process_exists(started_pids()[0]));
}

}  // namespace
}  // namespace tavo::testing
