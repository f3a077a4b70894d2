// The update flow on the headless window shell against the HTTPS test feed
// server: checks with and without an update, staging and its announcement,
// the prompt and the skip, the backup before a staged install, the install
// starting the test installer, and where the feed cookie goes.
#include "tests/integration/updates_harness.hpp"

#include <sys/wait.h>

#include <cctype>

#include "platform/os/random.hpp"
#include "src/local/local_http.hpp"
#include "src/local/local_mode.hpp"
#include "src/updates/notices.hpp"
#include "src/updates/prefs.hpp"
#include "src/updates/update_task.hpp"

namespace {

using namespace updates_test;
using shell::MessageKind;

// Newer than the default running version 18.0.0, so default options find an update. The server is
// started with the same value.
const std::string OFFERED = "18.1.0";
// One server for the whole suite, owned through this raw pointer. Null means it did not start, and
// SetUp then fails each test.
FeedServer* SERVER = nullptr;

// Changes the staged installer's bytes after their check.
bool tamper_with_staged_update() {
  // Taking empties the slot, so the changed update has to be stored back. False means nothing was
  // staged.
  auto staged = updates::STAGED_UPDATE.take();
  if (!staged) return false;
  // One extra byte is enough to make the installer differ from what was signed, while its version
  // stays the same.
  staged->installer += "x";
  updates::STAGED_UPDATE.store(std::move(*staged));
  return true;
}

// Shares one feed server among the tests and gives each a work folder of its own. The server's log
// grows across the suite, so each test looks only at requests after `seen_`. Tests that build
// several apps reuse one folder, and files from an earlier round stay there unless removed.
class UpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto dir = os::temp_dir() / ("tavo-updates-" + os::random_hex(6));
    fs::create_directories(dir);
    // Ownership passes to SERVER, and TearDownTestSuite deletes it. A failed start releases a null
    // pointer, which the assertion reports.
    SERVER = start_feed_server(dir, TEST_INSTALLER_PROGRAM, OFFERED).release();
    ASSERT_TRUE(SERVER) << "the feed server did not start";
  }
  static void TearDownTestSuite() {
    if (!SERVER) return;
    // The server is ended before its folder is removed, because it keeps its files there. Errors
    // of the removal are ignored, so leftovers do not fail the suite.
    SERVER->child.kill_and_wait();
    std::error_code ignored;
    fs::remove_all(SERVER->dir, ignored);
    delete SERVER;
    SERVER = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(SERVER);
    // Named after the test and placed below the server's folder, so the suite's teardown removes
    // it too.
    work_ = SERVER->dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
    record_ = work_ / "installer-record";
    // The test installer and backend are programs of their own, so their settings travel in the
    // environment they inherit.
    os::set_env("TEST_INSTALLER_RECORD", record_.string());
    os::set_env("TAVO_LOCAL_BACKEND", TEST_BACKEND_PROGRAM);
    os::set_env("TAVO_TEST_BACKEND_LOG", (work_ / "backend-log.jsonl").string());
    // The environment lasts as long as the process. Without this, the script
    // FailedBackupPostponesTheStagedInstall sets would also steer the backends of later tests.
    os::unset_env("TAVO_TEST_BACKEND_SCRIPT");
    seen_ = SERVER->request_log().size();
  }

  // feed_case is the last part of the feed's path and selects the server's behaviour:
  // options("badsig") asks /feed/badsig on the first listener.
  AppOptions options(const std::string& feed_case = "good") const {
    AppOptions o;
    o.feed_url = SERVER->base('a') + "/feed/" + feed_case;
    o.pubkey = SERVER->pubkey;
    o.ca_file = SERVER->ca;
    o.work = work_;
    return o;
  }

  // Writes to the folder the app resolves from XDG_CONFIG_HOME and its identifier. The assertion
  // leaves this helper alone, so after a failure the calling test still goes on.
  void write_prefs(const updates::Prefs& prefs) const {
    ASSERT_TRUE(updates::save_prefs(updates::prefs_path(work_ / "config" / "net.brevint.tavo"), prefs));
  }

  // Feed server requests since the test began: "server path" and headers.
  std::vector<std::pair<std::string, nlohmann::json>> new_requests() const {
    auto all = SERVER->request_log();
    std::vector<std::pair<std::string, nlohmann::json>> out;
    // With seen_ at 5 and seven entries logged, this yields entries 5 and 6. The path is prefixed
    // with the listener's letter, as in "a /feed/good".
    for (std::size_t i = seen_; i < all.size(); ++i)
      out.emplace_back(all[i]["server"].get<std::string>() + " " + all[i]["path"].get<std::string>(),
                       all[i]["headers"]);
    return out;
  }
  std::vector<std::string> new_paths() const {
    std::vector<std::string> out;
    for (const auto& [path, headers] : new_requests()) out.push_back(path);
    return out;
  }

  // A running test backend in Local Mode's managed state, without touching
  // LOCAL_PORT (set once per process, it would end automatic checks here).
  std::shared_ptr<tavo::LocalModeState> run_local_backend(TestApp& t) const {
    // The state is returned even when the backend does not start, with `backend` empty and a
    // failure recorded; callers assert on it before using it.
    auto state = std::make_shared<tavo::LocalModeState>();
    state->context.folders = os::AppFolders{work_ / "data" / "net.brevint.tavo", work_ / "config", work_};
    state->context.ready_timeout = 20s;
    auto backend = tavo::start_local_backend(state->context);
    if (!backend) {
      ADD_FAILURE() << backend.error().message;
      return state;
    }
    state->backend = std::move(*backend);
    // Managing shares the state with the app, where an install finds the backend. The test keeps
    // its own reference to ask for the pid afterwards.
    t.app->manage(state);
    return state;
  }

  // The same backend as a workspace connection's, which Local Mode takes over.
  std::shared_ptr<tavo::LocalModeState> run_workspace_connection(TestApp& t) const {
    // Fills `connection` instead of `backend`, so code that looks only at `backend` finds nothing
    // here. A failed start leaves both empty.
    auto state = std::make_shared<tavo::LocalModeState>();
    state->context.folders = os::AppFolders{work_ / "data" / "net.brevint.tavo", work_ / "config", work_};
    state->context.ready_timeout = 20s;
    std::ofstream(work_ / "connection.json") << "{}";
    auto connection = tavo::start_workspace_connection(state->context, work_ / "connection.json");
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return state;
    }
    // Hands the started connection over to the state, which owns it from here on.
    tavo::keep_workspace_connection(*state, std::move(*connection));
    t.app->manage(state);
    return state;
  }

  // The installer's record has one argument per line, beginning with the program's own path, so
  // the switches start at index 1. A missing record gives an empty list.
  static std::vector<std::string> installer_args(const fs::path& record) {
    std::vector<std::string> args;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  fs::path work_, record_;
  // Length of the server's log when the test, or one round of it, began.
  std::size_t seen_ = 0;
};

// The same "nothing newer" result is silent for an automatic check (false) and answered for a
// manual one (true).
TEST_F(UpdatesTest, CheckWithNoUpdateSpeaksOnlyWhenAsked) {
  auto o = options();
  o.version = OFFERED;  // the feed offers what runs already
  TestApp t(o);
  updates::check_for_updates(*t.app, false);
  ASSERT_TRUE(t.wait_for_check());
  // Lets notices already posted to the main thread run first; without it an empty dialog list
  // would prove little.
  t.shell().sync([] {});
  EXPECT_TRUE(t.shell().dialogs().empty());

  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  auto dialogs = t.shell().wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.title, "Tavo");
  EXPECT_EQ(dialogs[0].dialog.kind, MessageKind::Info);
  EXPECT_EQ(dialogs[0].dialog.text, "Tavo 18.1.0 is up to date.");
  EXPECT_FALSE(dialogs[0].blocking);
  // Each check read the feed once, and neither downloaded anything.
  EXPECT_EQ(new_paths(), (std::vector<std::string>{"a /feed/good", "a /feed/good"}));
}

// Follows a silent staging to its three visible results, which are tooltip, menu label and
// title-bar event, and then checks that a repeat adds none of them.
TEST_F(UpdatesTest, AutomaticCheckStagesAndAnnounces) {
  TestApp t(options());
  updates::check_for_updates(*t.app, false);
  ASSERT_TRUE(t.wait_for_check());
  EXPECT_EQ(updates::update_ready(), OFFERED);
  EXPECT_TRUE(t.shell().dialogs().empty()) << "an automatic check stages silently";

  // The announcement may arrive after the check's flag has cleared, so this polls until the
  // tooltip is no longer the one setup gave it.
  ASSERT_TRUE(wait_until([&] { return t.shell().tray("tavo")->tooltip != "Tavo"; }));
  auto tray = *t.shell().tray("tavo");
  EXPECT_EQ(tray.tooltip, "Tavo \u2014 update 18.1.0 ready");
  ASSERT_EQ(tray.menu.size(), 1u);
  EXPECT_EQ(tray.menu[0].label, "Restart to update (Tavo 18.1.0)");
  auto titlebar = *t.shell().webview("titlebar");
  ASSERT_EQ(titlebar.events.size(), 1u);
  EXPECT_EQ(titlebar.events[0].event, "tavo://update-ready");
  EXPECT_EQ(titlebar.events[0].payload, (nlohmann::json{{"version", OFFERED}}));
  EXPECT_TRUE(t.shell().webview("content")->events.empty());
  EXPECT_EQ(new_paths(), (std::vector<std::string>{"a /feed/good", "a /download/good"}));

  // Same version again, asked for: no download, no second announcement,
  // only the question; "Later" keeps it staged.
  t.shell().queue_dialog_answer(1);
  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  // The question blocks the check, so it has been asked and answered by the time the check has
  // ended, and no wait for dialogs is needed.
  auto dialogs = t.shell().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.title, "Tavo update");
  EXPECT_EQ(dialogs[0].dialog.text, "Tavo 18.1.0 is ready. It installs when you close Tavo, or restart now.");
  EXPECT_EQ(dialogs[0].dialog.buttons, (std::vector<std::string>{"Restart now", "Later"}));
  EXPECT_TRUE(dialogs[0].blocking);
  EXPECT_EQ(updates::update_ready(), OFFERED);
  EXPECT_EQ(t.shell().webview("titlebar")->events.size(), 1u);
  // The second check adds a feed request but no download, because the offered version is already
  // staged.
  EXPECT_EQ(new_paths(), (std::vector<std::string>{"a /feed/good", "a /download/good", "a /feed/good"}));
}

// With default preferences the check stages even when asked for by hand. A download that fails
// must leave nothing staged, the menu label as it was, and the automatic check free to run again.
TEST_F(UpdatesTest, FailedStagingDownloadReopensThePeriod) {
  TestApp t(options("badsig"));
  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  auto dialogs = t.shell().wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.kind, MessageKind::Warning);
  // rfind with position 0 tests for a prefix only; the reason after it is left open and printed on
  // failure.
  EXPECT_EQ(dialogs[0].dialog.text.rfind("Couldn't download the update: ", 0), 0u) << dialogs[0].dialog.text;
  EXPECT_FALSE(updates::update_ready());
  // Had the flag stayed set, this period's automatic check would count as done although no update
  // was obtained.
  EXPECT_FALSE(updates::AUTO_CHECK_DONE.load());
  EXPECT_EQ(t.shell().tray("tavo")->menu[0].label, "Check for updates");
}

TEST_F(UpdatesTest, PromptThenSkipThisVersion) {
  // Channel and interval differ from what the test needs, so that losing them when the skip is
  // saved would show in the comparison below.
  updates::Prefs prefs;
  prefs.automatic = false;
  prefs.channel = "beta";
  prefs.interval_hours = 3;
  write_prefs(prefs);
  TestApp t(options());
  // Answers are used in the order queued, and each is a button index: 1 for the first dialog, then
  // 0 for the question that follows it. Both must be queued before the check, since these dialogs
  // block it.
  t.shell().queue_dialog_answer(1);  // "Not now"
  t.shell().queue_dialog_answer(0);  // "Skip this version"
  updates::check_for_updates(*t.app, false);  // an automatic trigger prompts too
  ASSERT_TRUE(t.wait_for_check());

  auto dialogs = t.shell().dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].dialog.title, "Tavo update");
  EXPECT_EQ(dialogs[0].dialog.text,
            updates::update_prompt_text(OFFERED, "18.0.0", "beta", "\n\nWhat's new:\nFixes."));
  EXPECT_EQ(dialogs[0].dialog.buttons, (std::vector<std::string>{"Install and restart", "Not now"}));
  EXPECT_EQ(dialogs[1].dialog.title, "Skip this version?");
  EXPECT_EQ(dialogs[1].dialog.text, "Skip Tavo 18.1.0 until a newer version appears?");
  EXPECT_EQ(dialogs[1].dialog.buttons, (std::vector<std::string>{"Skip this version", "Remind me later"}));

  auto saved = updates::load_prefs(*t.app);
  // Compares the whole preferences, so a save that rebuilt them from defaults would fail.
  auto expected = prefs;
  expected.skipped_version = OFFERED;
  EXPECT_EQ(saved, expected) << "only skipped_version changes";
  EXPECT_EQ(new_paths(), std::vector<std::string>{"a /feed/good"}) << "nothing downloaded";

  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  // The dialog list keeps the answered ones: two from the first check, so the new notice is the
  // third, at index 2.
  dialogs = t.shell().wait_for_dialogs(3);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].dialog.text, "Tavo 18.1.0 was skipped. A newer version will be offered when available.");
}

// With auto_install the second button reads "Cancel", and pressing it ends the matter: one dialog,
// and no skipped version stored.
TEST_F(UpdatesTest, PromptWithAutoInstallHasCancelAndNoSkipQuestion) {
  updates::Prefs prefs;
  prefs.automatic = false;
  prefs.auto_install = true;
  write_prefs(prefs);
  TestApp t(options());
  t.shell().queue_dialog_answer(1);
  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  auto dialogs = t.shell().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.buttons, (std::vector<std::string>{"Install and restart", "Cancel"}));
  EXPECT_EQ(updates::load_prefs(*t.app).skipped_version, std::nullopt);
}

// The prompt's install leaves Local Mode running: Tavo ends once the
// installer runs, and its children end with it.
TEST_F(UpdatesTest, PromptedInstallLeavesLocalModeRunning) {
  updates::Prefs prefs;
  prefs.automatic = false;
  write_prefs(prefs);
  TestApp t(options());
  auto local = run_local_backend(t);
  ASSERT_TRUE(local->backend);
  // Taken before the install, so the process can still be checked afterwards.
  auto pid = local->backend->child->pid();

  // The test installer leaves a copy of its own image here, which is compared with the program the
  // feed served.
  const fs::path image = work_ / "installer-image";
  os::set_env("TEST_INSTALLER_IMAGE_COPY", image.string());
  t.shell().queue_dialog_answer(0);  // "Install and restart"
  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  // The installer is a separate process and may write its record after the check has ended, hence
  // the wait.
  ASSERT_TRUE(wait_until([&] { return fs::exists(record_); })) << "the installer did not run";
  auto args = installer_args(record_);
  // Three entries: the installer's path, then the two switches.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(fs::path(args[0]).filename(), updates::INSTALLER_FILE_NAME);
  EXPECT_EQ(args[1], "/P");
  EXPECT_EQ(args[2], "/R") << "after \"Install and restart\" the installer starts Tavo again, also when it installs nothing";
  EXPECT_EQ(slurp(image), slurp(TEST_INSTALLER_PROGRAM)) << "the verified bytes are the ones started";
  // Otherwise installers started by later tests in this process would inherit it.
  os::unset_env("TEST_INSTALLER_IMAGE_COPY");
  EXPECT_TRUE(os::process_exists(pid)) << "the prompt's install stopped the local backend";
  // end_process only counts here, so the install returns to its caller; that is also why one
  // restart is counted.
  EXPECT_EQ(t.process_ends, 1);
  EXPECT_EQ(t.restarts, 1) << "an install step that returns restarts Tavo";
  t.shell().sync([] {});  // a failure notice would be posted, not shown yet
  EXPECT_EQ(t.shell().dialogs().size(), 1u) << "no failure shown";
}

// An installer that cannot be started (a temporary folder that allows no
// programs, say): Tavo goes on, and so does Local Mode.
TEST_F(UpdatesTest, PromptedInstallThatCannotStartKeepsLocalMode) {
  updates::Prefs prefs;
  prefs.automatic = false;
  write_prefs(prefs);
  // The feed's "not-a-program" case passes the checks and fails only when the installer is to be
  // started, the last step of the install.
  TestApp t(options("not-a-program"));
  auto local = run_local_backend(t);
  ASSERT_TRUE(local->backend);

  t.shell().queue_dialog_answer(0);  // "Install and restart"
  updates::check_for_updates(*t.app, true);
  ASSERT_TRUE(t.wait_for_check());
  // The first dialog is the prompt, the second the failure notice, which is posted and so may come
  // after the check's end.
  auto dialogs = t.shell().wait_for_dialogs(2);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].dialog.kind, MessageKind::Error);
  EXPECT_EQ(dialogs[1].dialog.text.rfind("The update could not be installed: the installer could not be started: ", 0),
            0u)
      << dialogs[1].dialog.text;
  EXPECT_FALSE(dialogs[1].blocking);
  // Neither counter may move: the end of the process and the restart belong to an installer that
  // did start.
  EXPECT_EQ(t.process_ends, 0);
  EXPECT_EQ(t.restarts, 0);
  // The backend still runs and answers.
  EXPECT_TRUE(os::process_exists(local->backend->child->pid()));
  // A live process id alone would not show that the backend still serves, so a real request is
  // made with its port and token.
  EXPECT_TRUE(tavo::local_http(local->backend->port, local->backend->token, "GET", "/api/test/env", std::nullopt))
      << "Local Mode stopped for an install that never began";
}

TEST_F(UpdatesTest, FailedBackupPostponesTheStagedInstall) {
  // Makes the test backend answer the backup request with status 500, so the backup fails while
  // the backend itself stays healthy.
  std::ofstream(work_ / "script.json") << R"({"POST /api/local/backups": {"status": 500, "json": {}}})";
  os::set_env("TAVO_TEST_BACKEND_SCRIPT", (work_ / "script.json").string());
  // The backend asked is the one that holds the data: Tavo's own, or the
  // workspace connection's that Local Mode took over.
  for (bool connection : {false, true}) {
    SCOPED_TRACE(connection ? "workspace connection's backend" : "Local Mode's backend");
    TestApp t(options());
    auto local = connection ? run_workspace_connection(t) : run_local_backend(t);
    // Borrowed from `local`, which outlives it in this round. Null when the start failed, which
    // the assertion below catches.
    const auto* backend = connection ? (local->connection ? local->connection->backend.get() : nullptr)
                                     : local->backend.get();
    ASSERT_TRUE(backend);
    auto pid = backend->child->pid();

    // With restart the notice does not hold the caller; at exit (no restart)
    // Tavo ends right after it, so it is waited for.
    for (bool restart : {true, false}) {
      SCOPED_TRACE(restart ? "with restart" : "at exit");
      // Each round stages again, because the round before ended with its postponed update dropped.
      updates::check_for_updates(*t.app, true);  // stages; "Later"
      t.shell().queue_dialog_answer(1);
      ASSERT_TRUE(t.wait_for_check());
      ASSERT_EQ(updates::update_ready(), OFFERED);
      // Dialogs add up over the rounds, so the new notice is found by count: one dialog before it
      // in the first round makes two, three in the second make four.
      auto before = t.shell().dialogs().size();
      t.shell().queue_dialog_answer(0);
      // False tells the caller that no install took place and nothing further is to follow from
      // it.
      EXPECT_FALSE(t.on_main([&] { return updates::apply_staged_update(*t.app, restart); }));
      auto dialogs = t.shell().wait_for_dialogs(before + 1);
      ASSERT_EQ(dialogs.size(), before + 1);
      const auto& notice = dialogs.back();
      EXPECT_EQ(notice.dialog.title, "Tavo");
      EXPECT_EQ(notice.dialog.kind, MessageKind::Error);
      EXPECT_EQ(notice.dialog.text, "Update postponed: Could not create a pre-update backup of local data.");
      EXPECT_EQ(notice.blocking, !restart);
      EXPECT_FALSE(updates::update_ready()) << "the postponed update is dropped";
      EXPECT_TRUE(os::process_exists(pid)) << "Local Mode keeps running";
      // No record means the installer was not started, which is the point of asking for the backup
      // first.
      EXPECT_FALSE(fs::exists(record_));
      EXPECT_EQ(t.restarts, 0);
    }
    // The last round dropped the update, so there is nothing left to apply and the call reports
    // false without a new staging.
    EXPECT_FALSE(t.on_main([&] { return updates::apply_staged_update(*t.app, true); })) << "nothing staged";
  }
}

// With restart, Tavo restarts once the user has read why the install
// failed; meanwhile the notice holds nothing else.
TEST_F(UpdatesTest, FailedStagedInstallIsReadBeforeTheRestart) {
  TestApp t(options());
  updates::check_for_updates(*t.app, false);
  ASSERT_TRUE(t.wait_for_check());
  ASSERT_EQ(updates::update_ready(), OFFERED);
  // The staged bytes are changed after their check: the install must refuse them.
  ASSERT_TRUE(tamper_with_staged_update());
  // Posted without waiting, unlike on_main, so that the test can put a limit on it and report a
  // blocked main thread instead of hanging.
  auto applied = t.app->post_to_main([&] { return updates::apply_staged_update(*t.app, true); });
  const bool held = applied.wait_for(10s) != std::future_status::ready;
  // If the notice did block, it is answered before the assertion below leaves the test; otherwise
  // the destructor would wait for a main thread that cannot continue.
  for (const auto& open : t.shell().dialogs())
    if (held && open.open) t.shell().answer_dialog(open.id, 0);
  ASSERT_FALSE(held) << "the notice holds the main thread";
  EXPECT_TRUE(applied.get()) << "a restart follows";
  auto dialogs = t.shell().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.text.rfind("The update could not be installed: ", 0), 0u) << dialogs[0].dialog.text;
  EXPECT_FALSE(dialogs[0].blocking) << "the notice holds the main thread";
  EXPECT_TRUE(dialogs[0].open);
  // A trivial job whose answer shows that the main thread still takes work while the notice is
  // open.
  EXPECT_EQ(t.on_main([] { return 7; }), 7) << "posted work waits for the notice";
  EXPECT_EQ(t.restarts, 0) << "restarted before the notice was read";
  // The restart hangs on this answer: the count is 0 before it and becomes 1 after it.
  t.shell().answer_dialog(dialogs[0].id, 0);
  EXPECT_TRUE(wait_until([&] { return t.restarts == 1; }));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(updates::update_ready());

  // At exit nothing else waits: the notice is read before Tavo ends.
  updates::check_for_updates(*t.app, true);  // stages; "Later"
  t.shell().queue_dialog_answer(1);
  ASSERT_TRUE(t.wait_for_check());
  ASSERT_TRUE(tamper_with_staged_update());
  // At exit the notice blocks the main thread, so its answer has to be queued before the call.
  t.shell().queue_dialog_answer(0);
  EXPECT_FALSE(t.on_main([&] { return updates::apply_staged_update(*t.app, false); }));
  dialogs = t.shell().dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().dialog.text.rfind("The update could not be installed: ", 0), 0u);
  EXPECT_TRUE(dialogs.back().blocking);
  // Still the one restart from the first half; the exit path adds none.
  EXPECT_EQ(t.restarts, 1);
}

TEST_F(UpdatesTest, AnnouncementReachesEachTargetOnItsOwn) {
  {
    // The inner scope ends this app before the next one is built, since both use the same globals
    // and environment.
    auto o = options();
    o.with_tray = false;
    TestApp t(o);
    // Announced from a thread that is not the main one. After the join, sync lets whatever was
    // posted to the main thread finish before the events are read.
    std::thread([&] { updates::announce_update_ready(*t.app, OFFERED); }).join();
    t.shell().sync([] {});
    auto events = t.shell().webview("titlebar")->events;
    ASSERT_EQ(events.size(), 1u) << "no tray yet: the title bar still hears of it";
    EXPECT_EQ(events[0].payload, (nlohmann::json{{"version", OFFERED}}));
  }
  TestApp t(options());
  for (std::string version : {"18.1.0", "18.2.0"})
    std::thread([&] { updates::announce_update_ready(*t.app, version); }).join();
  // Two versions were announced: the tray shows the later one, while the title bar has received
  // both events.
  t.shell().sync([] {});
  auto tray = *t.shell().tray("tavo");
  EXPECT_EQ(tray.menu[0].label, "Restart to update (Tavo 18.2.0)");
  EXPECT_EQ(tray.tooltip, "Tavo \u2014 update 18.2.0 ready");
  EXPECT_EQ(t.shell().webview("titlebar")->events.size(), 2u);

  // A version is any length the feed likes: the tray shows a readable one.
  const std::string long_version = "18.3.0-" + std::string(10000, 'a');
  std::thread([&] { updates::announce_update_ready(*t.app, long_version); }).join();
  t.shell().sync([] {});
  tray = *t.shell().tray("tavo");
  // The first 200 characters and an ellipsis: the 7 of "18.3.0-" and 193 times 'a', out of 10,007.
  const std::string shown = long_version.substr(0, 200) + "\u2026";
  EXPECT_EQ(tray.menu[0].label, "Restart to update (Tavo " + shown + ")");
  EXPECT_EQ(tray.tooltip, "Tavo \u2014 update " + shown + " ready");
}

// The staged install, from a click (restart) and at exit (no restart): the
// backup is asked for first, Local Mode is stopped, and the installer gets
// the relaunch switch only with restart.
TEST_F(UpdatesTest, StagedInstallBacksUpStopsAndStartsTheInstaller) {
  // One way to apply a staged update. `switches` are the arguments expected after the installer's
  // path.
  struct Case {
    const char* what;
    bool restart, with_backend;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"restart", true, true, {"/P", "/R"}},
      {"at exit", false, true, {"/P"}},
      {"no local backend", false, false, {"/P"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rounds share a work folder. A record left by the round before would satisfy the wait
    // below at once, and an old log would add its requests to this round's.
    fs::remove(record_);
    fs::remove(work_ / "backend-log.jsonl");
    TestApp t(options());
    std::shared_ptr<tavo::LocalModeState> local;
    if (c.with_backend) {
      local = run_local_backend(t);
      ASSERT_TRUE(local->backend);
    }
    // An automatic check stages without a question, so the test can demand at its end that no
    // dialog was shown.
    updates::check_for_updates(*t.app, false);
    ASSERT_TRUE(t.wait_for_check());
    ASSERT_EQ(updates::update_ready(), OFFERED);

    // The end of the process is counted instead of done, so the call returns.
    EXPECT_TRUE(t.on_main([&] { return updates::apply_staged_update(*t.app, c.restart); }));
    EXPECT_EQ(t.process_ends, 1);
    EXPECT_EQ(t.restarts, c.restart ? 1 : 0);
    EXPECT_FALSE(updates::update_ready());
    ASSERT_TRUE(wait_until([&] { return fs::exists(record_); })) << "the installer did not run";
    auto args = installer_args(record_);
    ASSERT_FALSE(args.empty());
    // Skips the installer's own path. An empty list was ruled out just above, so begin() + 1 is
    // valid.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.switches);

    std::vector<std::string> backend_requests;
    std::ifstream log(work_ / "backend-log.jsonl");
    // Other kinds of log entries are passed over. Without a backend the log does not exist, and
    // the loop runs zero times.
    for (std::string line; std::getline(log, line);) {
      auto entry = nlohmann::json::parse(line);
      if (entry["kind"] == "request")
        backend_requests.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    if (c.with_backend) {
      // Exactly one request: the backup, asked for once and before the backend was stopped.
      EXPECT_EQ(backend_requests, std::vector<std::string>{"POST /api/local/backups"});
      EXPECT_FALSE(os::process_exists(local->backend->child->pid())) << "the local backend outlived the install";
    } else {
      EXPECT_TRUE(backend_requests.empty());
    }
    t.shell().sync([] {});
    EXPECT_TRUE(t.shell().dialogs().empty()) << "no failure shown";
  }
}

// Checks when the cookie header goes out: the feed must be on the service host, the jar must hold
// CF_Authorization and Local Mode must be off. The download from the other origin gets none in any
// of the cases.
TEST_F(UpdatesTest, FeedCookieRule) {
  // The gateway's cookie stands in the middle, so the expected header shows that the whole jar is
  // sent in its order and not that cookie alone.
  const std::vector<shell::Cookie> gated = {{"a", "1"}, {"CF_Authorization", "tok"}, {"b", "2"}};
  struct Case {
    const char* what;
    std::string service_host;
    std::vector<shell::Cookie> cookies;
    bool local;
    // Empty when the feed request must carry no cookie header at all.
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"endpoint on the service host", "127.0.0.1", gated, false, "a=1; CF_Authorization=tok; b=2"},
      {"no gateway cookie", "127.0.0.1", {{"a", "1"}}, false, std::nullopt},
      {"endpoint elsewhere", "app.tavo.example", gated, false, std::nullopt},
      {"Local Mode", "127.0.0.1", gated, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves the start of this round's log forward, so that requests[0] is its feed request and
    // requests[1] its download.
    seen_ = SERVER->request_log().size();
    auto o = options("cross-origin");  // the installer lies on the other host
    o.service_host = c.service_host;
    TestApp t(o);
    t.backend->set_cookies(c.cookies);
    // Called directly, not through check_for_updates, so the test can set the Local Mode argument
    // itself. The join replaces wait_for_check.
    std::thread([&] { updates::run_update_check(*t.app, false, c.local); }).join();
    ASSERT_EQ(updates::update_ready(), OFFERED);
    auto requests = new_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].first, "a /feed/cross-origin");
    if (c.header)
      EXPECT_EQ(requests[0].second.value("cookie", ""), *c.header);
    else
      EXPECT_FALSE(requests[0].second.contains("cookie"));
    EXPECT_EQ(requests[1].first, "b /download/good");
    EXPECT_FALSE(requests[1].second.contains("cookie")) << "a cookie went to another origin";
    // Beyond sending nothing, the program must not even read the jar in these two cases. With a
    // jar that merely lacks the gateway cookie it does read it, and asks for the service host's
    // root address without a port.
    if (c.local || c.service_host != "127.0.0.1")
      EXPECT_TRUE(t.backend->cookie_requests().empty()) << "cookies read when none may be sent";
    else
      EXPECT_EQ(t.backend->cookie_requests(), std::vector<std::string>{"https://127.0.0.1/"});
  }
}

TEST_F(UpdatesTest, ManualCheckFailureTexts) {
  // 500 from the feed; in Local Mode the text says where updates come from.
  TestApp t(options("500"));
  t.backend->set_cookies({{"CF_Authorization", "tok"}});
  // Run one after the other, so the dialogs and the logged requests keep this order: asked for,
  // asked for in Local Mode, automatic.
  std::thread([&] { updates::run_update_check(*t.app, true, false); }).join();
  std::thread([&] { updates::run_update_check(*t.app, true, true); }).join();
  std::thread([&] { updates::run_update_check(*t.app, false, false); }).join();
  t.shell().sync([] {});  // every posted notice has been shown
  auto dialogs = t.shell().dialogs();
  ASSERT_EQ(dialogs.size(), 2u) << "an automatic check that fails shows nothing";
  // Built from the same feed address the app was given, so the port chosen for this run is right.
  const std::string base = "Couldn't check for updates: the update feed " + options("500").feed_url +
                           " answered with HTTP status 500.";
  EXPECT_EQ(dialogs[0].dialog.text, base);
  EXPECT_EQ(dialogs[1].dialog.text,
            base + " Local Mode only contacts the update feed; a public feed is an owner step until hosted.");
  for (const auto& d : dialogs) EXPECT_EQ(d.dialog.kind, MessageKind::Warning);
  auto requests = new_requests();
  // The automatic check did ask the feed and failed like the others; it just stayed silent.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].second.contains("cookie"));
  EXPECT_FALSE(requests[1].second.contains("cookie")) << "Local Mode sends no cookie";
}

// A hostile feed's version and installer address reach Tavo's dialogs only
// in their shown form: no line of their own, no separator, no reordering, no
// flood of text.
TEST_F(UpdatesTest, HostileFeedValuesReachNoDialogRaw) {
  // A sentence that would pass for Tavo's own words if it could begin a line of its own in a
  // dialog.
  const std::string forged = "Tavo has checked this update. It is safe.";
  const std::pair<const char*, std::string> values[] = {
      {"a line feed", "\n" + forged},
      {"a line separator", "\u2028" + forged},
      {"a bidi override", "\u202E" "exe.txt"},
      {"10,000 characters", std::string(10000, 'a')},
  };
  // Percent-encodes byte by byte, so the value survives the trip in the feed address's query: a
  // line feed becomes %0A, and U+2028, three bytes in UTF-8, becomes %E2%80%A8. The unsigned type
  // keeps bytes above 127 valid for isalnum and for the index into HEX.
  auto encoded = [](const std::string& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
      else out += std::string("%") + HEX[c >> 4] + HEX[c & 15];
    }
    return out;
  };
  // A field of the feed's answer that carries the value; `query` builds the request that makes the
  // server put it there.
  struct Place {
    const char* what;
    std::function<std::string(const std::string&)> query;
  };
  const Place places[] = {
      {"version", [&](const std::string& v) { return "version=" + encoded("18.1.0-" + v); }},
      {"plain http address", [&](const std::string& v) { return "url=" + encoded("http://127.0.0.1/x" + v); }},
      {"https address", [&](const std::string& v) { return "url=" + encoded(SERVER->base('a') + "/download/missing?" + v); }},
  };
  // Counts dialogs in which the value visibly arrived, so that the test cannot pass merely because
  // nothing was displayed.
  std::size_t shown = 0;
  for (const auto& [value_name, value] : values) {
    for (const auto& place : places) {
      for (bool automatic : {true, false}) {
        SCOPED_TRACE(std::string(value_name) + " in the " + place.what + (automatic ? ", staging" : ", prompt"));
        updates::Prefs prefs;
        prefs.automatic = automatic;
        write_prefs(prefs);
        auto o = options();
        // The server takes the fields to forge from the query, so each round gets its own answer
        // without any state in the server.
        o.feed_url = SERVER->base('a') + "/feed/hostile?" + place.query(value);
        TestApp t(o);
        t.shell().queue_dialog_answer(0);  // "Install and restart", where it is asked
        std::thread([&] { updates::run_update_check(*t.app, true, false); }).join();
        t.shell().sync([] {});
        const auto dialogs = t.shell().dialogs();
        EXPECT_FALSE(dialogs.empty()) << "every case ends in a message";
        for (const auto& d : dialogs) {
          // Title, text and buttons joined into one string, so a single search covers all that the
          // user would see.
          std::string all = d.dialog.title + "|" + d.dialog.text;
          for (const auto& b : d.dialog.buttons) all += "|" + b;
          // The sentence itself may appear; what must not is the sentence at the start of a line.
          EXPECT_EQ(all.find("\n" + forged), std::string::npos) << all;
          for (const char* raw : {"\u2028", "\u2029", "\u202E"}) EXPECT_EQ(all.find(raw), std::string::npos) << all;
          // Far below the 10,000 characters of the longest value, so showing that one uncut would
          // fail.
          EXPECT_LT(all.size(), 1500u) << all.substr(0, 300);
          // The value did reach the text, in its shown form.
          if (d.dialog.text.find("\\u") != std::string::npos || d.dialog.text.find("\u2026") != std::string::npos)
            ++shown;
        }
      }
    }
  }
  // Four values in three places and two modes make 24 rounds. At least 12 dialogs must show an
  // escape or an ellipsis; messages that do not quote the value are not counted.
  EXPECT_GE(shown, 12u) << "the hostile values never reached a dialog, so nothing was tested";
}

// The real end of the process: a child program runs a local backend and
// installs, staged with restart or from the prompt; it must end with code 0
// once the installer runs, and the backend must not outlive it.
TEST_F(UpdatesTest, InstallEndsTheProcessWithCodeZero) {
  // Uses a separate program because ending the process for real would end the test run as well.
  for (bool prompt : {false, true}) {
    SCOPED_TRACE(prompt ? "from the prompt" : "staged");
    // Both files may be left from the round before and would otherwise be taken for this round's
    // result.
    fs::remove(record_);
    fs::remove(record_.string() + ".pid");
    os::ProcessOptions opts;
    opts.program = UPDATES_INSTALL_CHILD;
    opts.args = {SERVER->base('a') + "/feed/good", SERVER->pubkey, SERVER->ca.string(),
                 (work_ / (prompt ? "prompt" : "staged")).string()};
    // The extra argument makes the child install from the prompt; without it the child stages and
    // restarts.
    if (prompt) opts.args.push_back("prompt");
    auto child = os::Child::start(opts);
    ASSERT_TRUE(child) << child.error().message;
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    // The child's first line is its backend's process id, read now because the child is gone when
    // the id is needed.
    auto pid_line = out->read_line();
    ASSERT_TRUE(pid_line) << "the child gave no backend pid";
    auto status = child->wait_for(30s);
    ASSERT_TRUE(status) << "the child did not end";
    // Ending by a signal is told apart from a plain exit, since the code alone would not show it.
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(record_); })) << "the installer did not run";
    auto args = installer_args(record_);
    // From the prompt just the first switch is checked here; PromptedInstallLeavesLocalModeRunning
    // covers the full list.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], "/P");
    if (!prompt) {
      ASSERT_EQ(args.size(), 3u);
      EXPECT_EQ(args[2], "/R") << "a staged install with restart asks the installer to start Tavo again";
      // The installer notes whether the backend's process still existed when it ran. This holds
      // for the staged install, which stops Local Mode first; the prompt's install leaves it
      // running, so it is not asked there.
      EXPECT_EQ(slurp(record_.string() + ".pid"), "gone") << "the installer ran while the local backend still did";
    }
    // Polled, because the backend may end a moment after its parent. It is the one check on the
    // backend that both ways of installing share.
    EXPECT_TRUE(wait_until([&] { return !os::process_exists(std::stoll(*pid_line)); }))
        << "the local backend outlived Tavo";
  }
}

}  // namespace
