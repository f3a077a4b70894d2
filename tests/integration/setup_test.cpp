// TavoSetup's wizard commands on the headless window shell, against the
// stand-in computer and a test installer that behaves as its orders say.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/sha256.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/setup.hpp"
#include "tavo-setup/app/state.hpp"
#include "tavo-setup/app/system_standin.hpp"
#include "tests/integration/window_shell_harness.hpp"

namespace tavo_setup {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The uninstall entry of a per-user install. Tests that must know how far the test installer has
// come wait for this key in the description, because the installer is a separate process.
const char* USER_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo";

std::string fixture_bytes() {
  // Static, so the test installer is read from disk once for the whole test program and not again
  // for each test.
  static const std::string bytes = os::read_file(TAVO_BINARY_DIR "/tests/fixtures/setup_test_installer").value();
  return bytes;
}

// One computer: folders, the stand-in description and the installer's orders.
class SetupFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders. Ids are reused, so whatever is already there is removed first.
    root = fs::path(::testing::TempDir()) /
           ("setup-" + std::to_string(os::current_pid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "temp");
    fs::create_directories(root / "local");
    fs::create_directories(root / "programs");
    standin_file = root / "standin.json";
    orders_file = root / "orders.json";
    describe(Json::object());
    order(Json::object());
    // The installer runs as a child process and learns where its orders are from this variable, so
    // it has to be set before a test starts an install.
    os::set_env("SETUP_TEST_ORDERS", orders_file.string());
    bytes = fixture_bytes();
    sha = os::sha256_hex(bytes);
  }
  void TearDown() override {
    if (h.app) h.backend->quit();
    // With an error code remove_all does not throw, so a file that cannot be removed does not turn
    // a passed test into a failed one.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Replaces the whole description, including the registry that the test installer has added to. A
  // test that needs an existing entry to survive has to pass description()["registry"] back in.
  void describe(Json d) {
    d["temp"] = (root / "temp").string();
    d["env"] = {{"LOCALAPPDATA", (root / "local").string()}, {"ProgramFiles", (root / "programs").string()}};
    if (!d.contains("registry")) d["registry"] = Json::object();
    ASSERT_TRUE(os::write_file_atomic(standin_file, d.dump(2)));
  }
  // Parsed from the file at each call, because the test installer writes its registry entry there
  // while a test is waiting for it.
  Json description() { return Json::parse(os::read_file(standin_file).value()); }
  // Writes the orders for the next installer run. The paths added here tie that run to this test:
  // the description it registers in, the log it appends to and the folder it installs into.
  void order(Json o) {
    o["standin"] = standin_file.string();
    o["log"] = (root / "log").string();
    o["install_dir"] = (root / "local" / "Tavo").string();
    ASSERT_TRUE(os::write_file_atomic(orders_file, o.dump()));
  }
  // One line for each run of the test installer or its uninstaller. A log that does not exist
  // gives an empty list, which is how tests show that nothing was run.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    std::ifstream in(root / "log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  void start(std::vector<std::string> args = {"tavo-setup"}, std::optional<std::string> fingerprint = {}) {
    system = std::make_shared<StandinSystem>(standin_file);
    payload_sha = fingerprint.value_or(sha);
    auto built = build_setup_app(h.backend, build_setup_context(), system, Payload{bytes, payload_sha}, args);
    ASSERT_TRUE(built.ok()) << built.error().message;
    h.app = std::move(built.value());
    h.start_built();
  }
  shell::headless::IpcAnswer call(const std::string& command, const Json& args = Json::object()) {
    return h.backend->invoke("main", command, args);
  }
  // Polls progress like the page does until the report is final.
  Json wait_final() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = call("progress");
      EXPECT_TRUE(r.ok);
      // "ok" is null as long as there is no result, and that includes the idle state before any
      // install. Calling this without a started install would therefore wait out the 20 seconds.
      if (!r.value["ok"].is_null()) return r.value;
      std::this_thread::sleep_for(20ms);
    }
    // The failure is recorded but does not end the calling test, which goes on with a null value
    // in place of a report.
    ADD_FAILURE() << "the install did not end";
    return Json();
  }
  // The wizard runs inside the test process, so the id in the folder's name is the test's own.
  // Each install of one test therefore uses the same folder.
  fs::path temp_folder() { return root / "temp" / ("TavoSetup-" + std::to_string(os::current_pid())); }
  // A stopped installer's folder goes at a look after it has really ended.
  bool folder_goes_after_cancel() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(temp_folder()) && std::chrono::steady_clock::now() < deadline) {
      // The progress call is not only a check: it is the look that removes the folder. Sleeping
      // alone would leave it there until the deadline.
      EXPECT_EQ(call("progress").value["phase"], "canceled");
      std::this_thread::sleep_for(20ms);
    }
    return !fs::exists(temp_folder());
  }

  fs::path root, standin_file, orders_file;
  std::string bytes, sha, payload_sha;
  std::shared_ptr<StandinSystem> system;
  shell::testing::Harness h;
};

TEST_F(SetupFlow, WindowDefaultsAndTheGrant) {
  start({"tavo-setup", "--quick"});
  auto window = h.backend->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Tavo 18.0.0 Setup");
  EXPECT_EQ(window->options.inner_size.width, 680);
  EXPECT_FALSE(window->options.decorations);
  EXPECT_FALSE(window->options.resizable);
  EXPECT_FALSE(window->options.maximizable);
  EXPECT_TRUE(window->options.minimizable);
  EXPECT_TRUE(window->options.closable);
  EXPECT_EQ(system->border_colour(), 0x002E2426u);
  ASSERT_TRUE(h.backend->webview("main"));
  EXPECT_TRUE(h.backend->webview("main")->app_interface);

  auto d = call("defaults");
  ASSERT_TRUE(d.ok) << d.value;
  EXPECT_EQ(d.value["scope"], "currentUser");
  EXPECT_TRUE(d.value["existing"].is_null());
  EXPECT_EQ(d.value["mode"], "install");
  EXPECT_EQ(d.value["destination"], (root / "local" / "Tavo").string());
  EXPECT_EQ(d.value["destinations"]["allUsers"], (root / "programs" / "Tavo").string());
  EXPECT_EQ(d.value["payloadBytes"], bytes.size());
  EXPECT_EQ(call("express").value, "quick");
  // With no job there is nothing to stop, and cancel says so in its answer instead of failing. The
  // progress report after it is still the idle one.
  EXPECT_EQ(call("cancel").value, (Json{{"canceled", false}, {"partial", false}}));
  EXPECT_EQ(call("progress").value,
            (Json{{"phase", "idle"}, {"message", "Not started."}, {"percent", 0}, {"ok", nullptr},
                  {"exePath", nullptr}, {"seconds", 0}}));

  // Names are exact; window commands beyond minimize and dragging are refused.
  EXPECT_EQ(call("Defaults").value, "Command Defaults not allowed by ACL");
  EXPECT_TRUE(call("plugin:window|minimize").ok);
  EXPECT_TRUE(call("plugin:window|start_dragging").ok);
  EXPECT_EQ(call("plugin:window|close").value, "Command plugin:window|close not allowed by ACL");
  // The refused close must have had no effect: the window is still there.
  EXPECT_TRUE(h.backend->window("main"));
  // A text "true" is not taken for the boolean. The error has to name the member, and the empty
  // log shows that the bad call did not reach the installer.
  auto bad = call("install", {{"scope", "currentUser"}, {"desktopShortcut", "true"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("desktopShortcut"), std::string::npos);
  EXPECT_TRUE(log().empty());
}

TEST_F(SetupFlow, PerUserInstallRunsToDoneAndLaunchesTavo) {
  start();
  auto checks = call("prereqs", {{"scope", "currentUser"}});
  ASSERT_TRUE(checks.ok);
  EXPECT_EQ(checks.value["ok"], true) << checks.value.dump();

  auto started = call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}});
  ASSERT_TRUE(started.ok) << started.value;
  // install answers as soon as the installer is started; the outcome comes only through progress.
  EXPECT_EQ(started.value, (Json{{"started", true}, {"version", "18.0.0"}}));
  auto final = wait_final();
  EXPECT_EQ(final["phase"], "done");
  EXPECT_EQ(final["message"], "Tavo 18.0.0 is installed.");
  EXPECT_EQ(final["exePath"], (root / "local" / "Tavo" / "Tavo.exe").string());
  EXPECT_FALSE(fs::exists(temp_folder()));
  // The log line holds the switches and the compat setting the installer was given. A per-user
  // install is silent, names its scope and carries RunAsInvoker; compare the run for all users,
  // which has compat unset.
  EXPECT_EQ(log(), (std::vector<std::string>{"install /S /CurrentUser compat=RunAsInvoker"}));

  // Now an upgrade would be a repair.
  EXPECT_EQ(call("defaults").value["mode"], "reinstall");

  auto launched = call("launch");
  EXPECT_TRUE(launched.ok) << launched.value;
  // A successful launch also ends the wizard, with exit code 0.
  EXPECT_EQ(h.wait_exit(), 0);
  // The started program is a process of its own and may write its marker after the wizard has
  // gone, hence the bounded wait. The check is repeated after the loop because the loop also ends
  // at the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(root / "local" / "Tavo" / "launched") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(root / "local" / "Tavo" / "launched"));
}

TEST_F(SetupFlow, InstallerFailuresAreToldApart) {
  struct Case {
    Json orders;
    std::string message;
  };
  // A POSIX exit status keeps only 8 bits, so the installer cannot end with 1223 itself: 1223 mod
  // 256 is 199. It exits with 199 and the description turns that into 1223. The last row ends with
  // 0 but registers nothing, which shows that the exit code alone is not enough for success.
  const Case cases[] = {
      {{{"exit", 2}}, "The installer was canceled or Tavo couldn\u2019t be closed. Close Tavo and try again."},
      {{{"exit", 199}}, "Windows permission was declined, so nothing was installed."},
      {{{"exit", 5}}, "The installer stopped with code 5. Nothing else was changed; you can try again."},
      {{{"exit", 0}, {"register", false}},
       "The installer finished, but Tavo wasn\u2019t found where Windows says it is. Try again, or run the classic "
       "installer."},
  };
  start();
  for (const auto& c : cases) {
    describe({{"exit_codes", {{"199", 1223}}}});
    // The wizard is started once for all rows, so registry and install folder are reset here.
    // Otherwise what one row leaves could decide the outcome of the next.
    fs::remove_all(root / "local" / "Tavo");
    order(c.orders);
    auto started = call("install", {{"scope", "currentUser"}, {"desktopShortcut", false}});
    ASSERT_TRUE(started.ok) << started.value;
    auto final = wait_final();
    EXPECT_EQ(final["phase"], "fail");
    EXPECT_EQ(final["ok"], false);
    EXPECT_EQ(final["message"], c.message);
    EXPECT_TRUE(final["exePath"].is_null());
    EXPECT_FALSE(fs::exists(temp_folder()));
  }
  EXPECT_EQ(call("launch").value, "Tavo isn\u2019t installed yet.");
}

TEST_F(SetupFlow, CancelStopsTheInstallerAndCleanupRemovesThePartialInstall) {
  // The file "never" is not created, so the installer stays running until it is stopped.
  // Registering first makes it leave an entry behind, which is what cancel reports as partial and
  // cleanup then removes.
  order({{"wait_for", (root / "never").string()}, {"register_first", true}});
  start();
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  // Until the installer's entry shows up the job is starting.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!description()["registry"].contains(USER_KEY) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto running = call("progress");
  EXPECT_TRUE(running.value["ok"].is_null());
  // One job at a time: while the installer runs, a second install is turned away and the first
  // goes on.
  EXPECT_EQ(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).value,
            "An install is already running.");
  EXPECT_TRUE(fs::exists(temp_folder()));

  auto canceled = call("cancel");
  EXPECT_EQ(canceled.value, (Json{{"canceled", true}, {"partial", true}}));
  auto final = call("progress");
  EXPECT_EQ(final.value["phase"], "canceled");
  EXPECT_EQ(final.value["message"], "Installation canceled.");
  EXPECT_TRUE(folder_goes_after_cancel());

  auto cleaned = call("cleanup");
  EXPECT_EQ(cleaned.value, (Json{{"removed", true}}));
  EXPECT_FALSE(description()["registry"].contains(USER_KEY));
  EXPECT_EQ(log().back(), "uninstall /S compat=RunAsInvoker");
  // The first cleanup used up what there was to remove, so asking again is answered with a reason
  // and not with an error.
  EXPECT_EQ(call("cleanup").value, (Json{{"reason", "Nothing was installed."}, {"removed", false}}));

  // A new install starts once the stopped installer has ended, without a
  // progress call in between.
  order({});
  shell::headless::IpcAnswer again;
  const auto until = std::chrono::steady_clock::now() + 10s;
  do {
    again = call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}});
  } while (!again.ok && again.value == "An install is already running." && std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(again.ok) << again.value;
  EXPECT_EQ(wait_final()["phase"], "done");
}

TEST_F(SetupFlow, CleanupKeepsAnEarlierInstallAndNeedsTheUninstaller) {
  // Version 17.4.2 is registered before the wizard starts, with an uninstaller path that does not
  // exist. The first cleanup therefore stops at the missing program.
  describe({{"registry",
             {{USER_KEY,
               {{"DisplayName", "Tavo"}, {"DisplayVersion", "17.4.2"},
                {"UninstallString", (root / "missing dir" / "uninstall.exe").string()}}}}}});
  start();
  EXPECT_EQ(call("cleanup").value,
            (Json{{"reason", "Tavo\u2019s uninstaller wasn\u2019t found. Remove it from Windows Settings \u2192 Apps."},
                  {"removed", false}}));
  // This install fails, and the entry that was there before it remains. Cleanup after it must not
  // take that entry for its own work, so its answer changes from the missing uninstaller to the
  // kept install.
  order({{"exit", 2}});
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  wait_final();
  EXPECT_EQ(call("cleanup").value, (Json{{"reason", "Your earlier Tavo install was kept."}, {"removed", false}}));
  EXPECT_EQ(log().size(), 1u);  // the uninstaller never ran
}

TEST_F(SetupFlow, AllUsersGoesThroughElevation) {
  describe({{"elevation", "refuse"}});
  start();
  // A refusal is known while install is still answering, so it is the answer itself. No job comes
  // into being, and progress stays idle instead of going to fail.
  EXPECT_EQ(call("install", {{"scope", "allUsers"}, {"desktopShortcut", false}}).value,
            "Windows didn't give permission to install for everyone. Choose \"Just for me\", or try again.");
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(call("progress").value["phase"], "idle");

  describe({});
  order({{"install_dir", (root / "programs" / "Tavo").string()}});
  ASSERT_TRUE(call("install", {{"scope", "allUsers"}, {"desktopShortcut", false}}).ok);
  auto final = wait_final();
  EXPECT_EQ(log(), (std::vector<std::string>{"install /S /AllUsers /NS compat=(unset)"}));
  EXPECT_EQ(final["phase"], "done") << final.dump();
}

TEST_F(SetupFlow, AFingerprintMismatchRunsNothingAndLeavesNothing) {
  // The payload is the real one; only the stated fingerprint differs from it.
  start({"tavo-setup"}, std::string(64, '0'));
  auto checks = call("prereqs", {{"scope", "currentUser"}});
  EXPECT_EQ(checks.value["ok"], false);
  EXPECT_EQ(checks.value["checks"][2]["id"], "Installer integrity");
  EXPECT_EQ(checks.value["checks"][2]["pass"], false);
  // install makes the comparison itself, on the extracted file, and does not depend on the page
  // having asked for prereqs or having heeded the answer. The extracted file is removed again.
  EXPECT_EQ(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).value,
            "The installer didn't match its fingerprint after extraction, so it was not run.");
  EXPECT_FALSE(fs::exists(temp_folder()));
  EXPECT_TRUE(log().empty());
}

TEST_F(SetupFlow, QuitLeavesARunningInstallerAlone) {
  // The installer waits until the file "go" appears, so it is certain to be still running when
  // quit is called.
  order({{"wait_for", (root / "go").string()}});
  start();
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  EXPECT_TRUE(call("quit").ok);
  EXPECT_EQ(h.wait_exit(), 0);
  h.app.reset();  // the state goes with the application
  // Creating the file lets the installer go on after the wizard and its state are gone. The
  // registry entry that follows proves that quit did not stop it.
  std::ofstream(root / "go") << "";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!description()["registry"].contains(USER_KEY) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(description()["registry"].contains(USER_KEY));
  EXPECT_TRUE(fs::exists(temp_folder()));  // quit does not tidy up
}

TEST_F(SetupFlow, ClassicInstallerRunsWithoutSwitchesAndIsTidiedAway) {
  StandinSystem standin(standin_file);
  order({{"exit", 2}});
  (void)run_classic_installer(standin, Payload{bytes, sha});
  // Run this way the installer gets no switches and no compat setting. The folder is gone when the
  // call returns, even though the installer ended with 2.
  EXPECT_EQ(log(), (std::vector<std::string>{"install compat=(unset)"}));
  EXPECT_FALSE(fs::exists(temp_folder()));

  // A temporary folder that cannot be made: nothing runs.
  std::ofstream(root / "blocked") << "";
  Json d = description();
  // Written directly and not through describe(), which would set "temp" back to the good folder. A
  // plain file stands where the folder should be, so no folder can be made below it.
  d["temp"] = (root / "blocked").string();
  ASSERT_TRUE(os::write_file_atomic(standin_file, d.dump()));
  (void)run_classic_installer(standin, Payload{bytes, sha});
  // Still the one line of the first run: the second call did not get as far as starting the
  // installer.
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(SetupFlow, ClassicPathTellsFailuresAndKeepsCancelQuiet) {
  struct Case {
    const char* what;
    Json orders;
    std::optional<std::string> fingerprint;
    int exit_code;
    std::vector<std::string> shown;
  };
  // Status 2, the user's cancel, becomes exit code 0 without a message. Status 5 is passed on,
  // also without a message. Only a failure before the installer runs, such as the mismatch, is
  // shown by Tavo Setup itself and ends with 1.
  const std::vector<Case> cases = {
      {"installed", {{"exit", 0}}, {}, 0, {}},
      {"canceled by the user", {{"exit", 2}}, {}, 0, {}},
      {"the installer's own failure", {{"exit", 5}}, {}, 5, {}},
      {"fingerprint mismatch", {{"exit", 0}}, std::string(64, '0'), 1,
       {"Tavo Setup: The installer didn't match its fingerprint after extraction, so it was not run."}},
  };
  for (const auto& c : cases) {
    StandinSystem standin(standin_file);
    order(c.orders);
    EXPECT_EQ(run_classic_installer(standin, Payload{bytes, c.fingerprint.value_or(sha)}), c.exit_code) << c.what;
    EXPECT_EQ(standin.shown_errors(), c.shown) << c.what;
    EXPECT_FALSE(fs::exists(temp_folder())) << c.what;
  }
  // A temporary folder that cannot be made: the reason is shown.
  std::ofstream(root / "blocked") << "";
  Json d = description();
  d["temp"] = (root / "blocked").string();
  ASSERT_TRUE(os::write_file_atomic(standin_file, d.dump()));
  StandinSystem standin(standin_file);
  EXPECT_EQ(run_classic_installer(standin, Payload{bytes, sha}), 1);
  ASSERT_EQ(standin.shown_errors().size(), 1u);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. What
  // follows the prefix is the system's reason and is printed if the test fails.
  EXPECT_EQ(standin.shown_errors()[0].rfind("Tavo Setup: Couldn't prepare the installer: ", 0), 0u)
      << standin.shown_errors()[0];
}

TEST_F(SetupFlow, CancelAfterTheInstallerEndedTellsItsRealOutcome) {
  start();
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  // Ended, but no command has seen it yet: waited for on its own handle.
  {
    auto setup = h.app->state<App>();
    ASSERT_TRUE(setup);
    // The lock keeps the state still while the test waits on the handle. Waiting there directly
    // leaves exit_code empty, so the cancel below is the first command to find out that the
    // installer has ended. The block gives the mutex back before that command runs.
    std::lock_guard lock(setup->mutex);
    ASSERT_TRUE(setup->state.process);
    ASSERT_TRUE(std::get<Child>(*setup->state.process).handle->wait());
    EXPECT_FALSE(setup->state.exit_code);
  }
  // The installer has already finished, so there is nothing to cancel, and the job goes on to
  // "done" instead of "canceled".
  EXPECT_EQ(call("cancel").value, (Json{{"canceled", false}, {"partial", false}}));
  EXPECT_EQ(wait_final()["phase"], "done");
  EXPECT_EQ(call("cleanup").value["removed"], true);  // nothing stops the page from offering it
}

// Process ids come round again: a folder an earlier process left is emptied
// and used, without following a link in it; a link in its place, which
// could lead anywhere, is refused.
TEST_F(SetupFlow, AFolderLeftBehindIsReusedAndALinkInItsPlaceIsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "mine";
  start();
  fs::create_directories(temp_folder() / "sub");
  // The leftover has the very name the new installer will get, next to a nested folder and a link
  // to a folder elsewhere. The install succeeds only if the old file is replaced, and keep.txt
  // survives only if the link itself is removed and not what it points to.
  std::ofstream(temp_folder() / installer_file_name()) << "an earlier, half-written installer";
  std::ofstream(temp_folder() / "sub" / "left.txt") << "left";
  fs::create_directory_symlink(elsewhere, temp_folder() / "link");
  auto answer = call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(wait_final()["phase"], "done");
  EXPECT_EQ(log(), (std::vector<std::string>{"install /S /CurrentUser compat=RunAsInvoker"}));
  EXPECT_FALSE(fs::exists(temp_folder()));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt")) << "the link was followed";

  fs::create_directory_symlink(elsewhere, temp_folder());
  answer = call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}});
  // 17 is EEXIST: making the folder fails because the link already has its name. The link is not
  // followed, even though it leads to a real folder.
  EXPECT_EQ(answer.value, "Couldn't prepare the installer: File exists (os error 17)");
  EXPECT_EQ(log().size(), 1u);
  // Only keep.txt is in the folder, so nothing was written through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  // remove() takes away the link, not the folder it points to.
  fs::remove(temp_folder());
}

// cancel answers without waiting for the stopped installer; its file goes
// at the next look once it has ended.
TEST_F(SetupFlow, CancelStopsTheInstallerAndItsFileGoesOnceItHasEnded) {
  const fs::path go = root / "go";
  order({{"wait_for", go.string()}});
  start();
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  ASSERT_TRUE(fs::exists(temp_folder()));
  EXPECT_TRUE(call("cancel").value["canceled"]);
  EXPECT_TRUE(folder_goes_after_cancel());
  // An installer that had survived the cancel would now go on and register itself. The 300 ms give
  // it time to do so before the registry is checked.
  std::ofstream(go) << "";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(description()["registry"].contains(USER_KEY));
}

TEST_F(SetupFlow, ASystemCloseDuringAnInstallActsLikeCancel) {
  const fs::path go = root / "go";
  order({{"wait_for", go.string()}});
  start();
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  h.backend->request_close("main");  // Alt+F4, the task bar
  EXPECT_EQ(h.wait_exit(), 0);
  // Checked right after the exit, without a progress call: once the window has closed nobody takes
  // a later look, so the folder must be gone by then.
  EXPECT_FALSE(fs::exists(temp_folder()));
  std::ofstream(go) << "";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(description()["registry"].contains(USER_KEY));  // the installer was stopped
}

TEST_F(SetupFlow, TheWrittenInstallerGoesAfterARefusedElevationAndOnQuit) {
  // A refused elevation leaves nothing to run, so nothing stays.
  describe({{"elevation", "refuse"}});
  start();
  EXPECT_FALSE(call("install", {{"scope", "allUsers"}, {"desktopShortcut", true}}).ok);
  EXPECT_FALSE(fs::exists(temp_folder()));

  // Quit after an install whose end no progress call saw.
  describe({});
  order({});
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!description()["registry"].contains(USER_KEY) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The entry appears before the installer process has ended. The extra wait lets it end, so that
  // quit meets a finished installer and removes the folder; one that is still running keeps it.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(call("quit").ok);
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(temp_folder()));
}

TEST_F(SetupFlow, CleanupOfAnAllUsersInstallIsElevated) {
  start();
  ASSERT_TRUE(call("install", {{"scope", "allUsers"}, {"desktopShortcut", false}}).ok);
  ASSERT_EQ(wait_final()["phase"], "done");
  // The registry is handed over because describe() would otherwise empty it, and cleanup would
  // then find nothing to remove.
  describe({{"elevation", "refuse"}, {"registry", description()["registry"]}});
  // 1223 is the Windows error for an operation canceled by the user. The entry stays after this
  // failure, so the second cleanup can succeed.
  EXPECT_EQ(call("cleanup").value, "Couldn't run Tavo\u2019s uninstaller: The operation was canceled by the user. (os error 1223)");
  describe({{"registry", description()["registry"]}});
  EXPECT_EQ(call("cleanup").value, (Json{{"removed", true}}));
  const auto uninstaller = (root / "local" / "Tavo" / "uninstall").string();  // where the test installer puts it
  // The recorded start shows that the uninstaller went through elevation, with /S as its only
  // switch. As with the installer for all users, its log line has no compat setting.
  EXPECT_EQ(system->elevated_starts().back(), uninstaller + " /S");
  EXPECT_EQ(log().back(), "uninstall /S compat=(unset)");
}

TEST_F(SetupFlow, TavoLaunchedAfterAnInstallForEveryoneRunsUnelevated) {
  start();
  ASSERT_TRUE(call("install", {{"scope", "allUsers"}, {"desktopShortcut", false}}).ok);
  ASSERT_EQ(wait_final()["phase"], "done");
  EXPECT_TRUE(call("launch").ok);
  EXPECT_EQ(h.wait_exit(), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(root / "local" / "Tavo" / "launched") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(root / "local" / "Tavo" / "launched"));
  // The list holds elevated starts only. Had Tavo been started elevated too, there would be two.
  ASSERT_EQ(system->elevated_starts().size(), 1u);  // the installer alone
  EXPECT_NE(system->elevated_starts()[0].find("/S /AllUsers /NS"), std::string::npos);
}

// Without its description the simulated computer is a bare Windows, where
// the carried installer cannot run: the first screen says so, and says no
// more once the description is there.
TEST_F(SetupFlow, WithoutADescriptionTheDefaultsSaySo) {
  fs::remove(standin_file);
  start();
  auto d = call("defaults");
  ASSERT_TRUE(d.ok) << d.value;
  // value() with a default gives an empty text when "notice" is missing, so the test then fails
  // with a comparison and not with an exception.
  EXPECT_EQ(d.value.value("notice", ""),
            "There is no description of a simulated Windows beside TavoSetup (" + standin_file.filename().string() +
                "). Put one there to try the wizard on this system; the README says how.");
  // The description arrives while the wizard is running; the next defaults call has to notice it
  // without a restart.
  describe(Json::object());
  d = call("defaults");
  EXPECT_FALSE(d.value.contains("notice")) << d.value;
}

TEST_F(SetupFlow, ValuesThatRegCannotPrintAreReadFromTheRegistry) {
  const std::string location = (root / "\u6587\u6863" / "Tavo").string();
  // "reg_lossy" names the characters that the simulated reg cannot print. Both are in the install
  // path, so a path taken from reg's output would come out damaged.
  describe({{"reg_lossy", {"\u6587", "\u6863"}},
            {"registry",
             {{USER_KEY,
               {{"DisplayName", "Tavo"}, {"DisplayVersion", "17.0.0"}, {"InstallLocation", "\"" + location + "\""},
                {"UninstallString", "\"" + location + "/uninstall\""}}}}}});
  start();
  auto d = call("defaults");
  // InstallLocation is stored in quotes and reported without them. The uninstall command keeps its
  // quotes, as it stands in the registry.
  EXPECT_EQ(d.value["destination"], location);
  EXPECT_EQ(d.value["existing"]["location"], location);
  EXPECT_EQ(d.value["existing"]["uninstall"], "\"" + location + "/uninstall\"");
}

// Whatever wrote the uninstall entry wrote its texts too: the page gets them
// in a form that cannot reorder or break the lines it puts them in.
TEST_F(SetupFlow, RegistryTextsReachThePageShownSafely) {
  const std::string location = (root / "Tavo").string();
  describe({{"registry",
             {{USER_KEY,
               {{"DisplayName", "Tavo"},
                {"DisplayVersion", "17.0.0\u202E" "1.91"},
                {"InstallLocation", location + "\rInstalled\u2028by the maker"},
                {"UninstallString", location + "/" + std::string(2000, 'u')}}}}}});
  start();
  auto d = call("defaults");
  ASSERT_TRUE(d.ok);
  // The carriage return and the line separator U+2028 come out as visible escapes: a backslash, a
  // u and four hex digits. U+202E, which reverses the direction of text, is treated the same way
  // in the version below.
  const std::string shown_location = location + "\\u000DInstalled\\u2028by the maker";
  EXPECT_EQ(d.value["destination"], shown_location);
  EXPECT_EQ(d.value["existing"]["location"], shown_location);
  EXPECT_EQ(d.value["existing"]["version"], "17.0.0\\u202E1.91");
  const std::string uninstall = d.value["existing"]["uninstall"];
  // The stored text is over 2000 bytes long. It is cut to 1024 bytes and an ellipsis is added, so
  // the page can see that something is missing.
  EXPECT_EQ(uninstall, (location + "/" + std::string(2000, 'u')).substr(0, 1024) + "\u2026");
  // The version is still read as older than 18.0.0 despite the odd characters after 17.0.0.
  EXPECT_EQ(d.value["mode"], "upgrade");

  auto checks = call("prereqs", {{"scope", "currentUser"}});
  ASSERT_TRUE(checks.ok);
  std::string existing;
  for (const auto& c : checks.value["checks"])
    if (c["id"] == "Existing install") existing = c["detail"];
  EXPECT_EQ(existing, "Tavo 17.0.0\\u202E1.91 is installed: it will be upgraded to 18.0.0. Your chats and settings stay.");
}

TEST_F(SetupFlow, RuntimeProbe) {
  const std::string client = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  struct Case {
    Json registry;
    bool reg_works;
    bool present;
  };
  const Case cases[] = {
      {Json::object(), true, false},
      {{{"HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + client, {{"pv", "120.0.2210.91"}}}}, true, true},
      {{{"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + client, {{"pv", "0.0.0.0"}}},
        {"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + client, {{"pv", "121.0.1"}}}},
       true, true},
      {{{"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + client, {{"pv", "0.0.0.0"}}}}, true, false},
      {{{"HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + client, {{"pv", "120.0"}}}}, false, false},
  };
  for (const auto& c : cases) {
    Json d{{"registry", c.registry}};
    if (!c.reg_works) d["reg"] = false;
    describe(d);
    StandinSystem standin(standin_file);
    EXPECT_EQ(webview_runtime_present(standin), c.present) << c.registry.dump();
  }
  // The first key that shows a runtime ends the probe.
  StandinSystem standin(standin_file);
  describe({{"registry", cases[2].registry}});
  ASSERT_TRUE(webview_runtime_present(standin));
  // Two runs of reg for the third row: one key without a usable version, then the one with
  // 121.0.1. A further key is not asked for.
  EXPECT_EQ(standin.system_program_runs().size(), 2u);
}

// The description is written by hand and by programs while TavoSetup runs: a
// member of the wrong type or a number out of range is told, named, and left
// out; it never ends TavoSetup and never makes a failure look like success.
TEST_F(SetupFlow, AHostileDescriptionIsToldAndLeftOut) {
  const std::string client =
      "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  // Faults name a nested member by its path, each step in quotes with arrows between them; this is
  // the common part for the rows about "pv".
  const std::string pv_path = "\"registry\" \u2192 \"" + client + "\" \u2192 \"pv\"";
  fs::create_directories(root / "real-temp");
  os::set_env("TMPDIR", (root / "real-temp").string());
  os::set_env("LOCALAPPDATA", "/from/the/real/environment");
  struct Case {
    const char* what;
    std::string text;  // the whole description
    std::string fault;
    std::function<void(StandinSystem&)> check;  // the member acts as if absent
  };
  auto with = [](Json member) { return member.dump(); };
  auto runtime_absent = [](StandinSystem& s) { EXPECT_FALSE(webview_runtime_present(s)); };
  auto reg_starts = [](StandinSystem& s) {
    EXPECT_TRUE(s.run_system_program(SystemProgram::Reg, {"query", "HKCU\\Nothing"}).ok());
  };
  auto no_tasks = [](StandinSystem& s) {
    auto out = s.run_system_program(SystemProgram::Tasklist, {"/FI", "IMAGENAME eq Tavo.exe", "/NH"});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->stdout_bytes.find("Tavo.exe"), std::string::npos);
  };
  auto real_free_space = [this](StandinSystem& s) {
    auto free = s.free_bytes(root);
    ASSERT_TRUE(free.ok()) << "the query failed instead of asking the real disk";
    EXPECT_GT(free.value(), 0u);
  };
  auto elevation_allowed = [](StandinSystem& s) {
    auto started = s.start_elevated("/bin/true", "");
    ASSERT_TRUE(started.ok()) << os::describe(started.error());
    EXPECT_EQ(started.value()->wait().value(), 0u);
  };
  // The numbers used with this check are chosen to do harm if cut to 32 bits. 4294967296 is 2^32
  // and would become 0, so status 5 would turn into success. 4294967301 is 2^32 + 5 and would
  // become 5, so an entry for another status would be applied to this one.
  auto status_5_stays = [](StandinSystem& s) {
    EXPECT_EQ(s.run_and_wait(StartRequest{"/bin/sh", {"-c", "exit 5"}, {}}).value(), 5u);
  };
  const Case cases[] = {
      {"registry value type is a number", with({{"registry", {{client, {{"pv", {{"type", 5}, {"data", "120.0"}}}}}}}}),
       pv_path + " \u2192 \"type\" must be a text, not 5; it is left out", runtime_absent},
      {"registry value data is a list", with({{"registry", {{client, {{"pv", {{"data", Json::array({"120.0"})}}}}}}}}),
       pv_path + " \u2192 \"data\" must be a text, not a list; it is left out", runtime_absent},
      {"registry value is null", with({{"registry", {{client, {{"pv", nullptr}}}}}}),
       pv_path + " must be a text or an object with \"type\" and \"data\", not null; it is left out", runtime_absent},
      {"registry key is a text", with({{"registry", {{client, "120.0"}}}}),
       "\"registry\" \u2192 \"" + client + "\" must be an object, not a text; it is left out", runtime_absent},
      {"registry is a list", with({{"registry", Json::array({client})}}), "\"registry\" must be an object, not a list; it is left out",
       runtime_absent},
      {"reg is a text", with({{"reg", "no"}}), "\"reg\" must be true or false, not a text; it is left out", reg_starts},
      {"reg_lossy is a text", with({{"reg_lossy", "x"}}),
       "\"reg_lossy\" must be a list of texts, not a text; it is left out", reg_starts},
      {"tasklist is a text", with({{"tasklist", "Tavo.exe"}}),
       "\"tasklist\" must be a list of texts, not a text; it is left out", no_tasks},
      {"a tasklist entry is a number", with({{"tasklist", Json::array({7})}}),
       "\"tasklist\" \u2192 \"0\" must be a text, not 7; it is left out", no_tasks},
      {"free_bytes is negative", with({{"free_bytes", -1}}),
       "\"free_bytes\" must be a whole number from 0 to 18446744073709551615, not -1; it is left out", real_free_space},
      {"free_bytes is 2^64", R"({"free_bytes": 18446744073709551616})",
       "\"free_bytes\" must be a whole number from 0 to 18446744073709551615, not 1.8446744073709552e+19; it is left out",
       real_free_space},
      {"free_bytes is a text", with({{"free_bytes", "lots"}}),
       "\"free_bytes\" must be a whole number from 0 to 18446744073709551615, not a text; it is left out",
       real_free_space},
      {"elevation is a number", with({{"elevation", 1}}), "\"elevation\" must be a text, not 1; it is left out",
       elevation_allowed},
      {"env is a list", with({{"env", Json::array({"LOCALAPPDATA"})}}), "\"env\" must be an object, not a list; it is left out",
       [](StandinSystem& s) { EXPECT_EQ(s.get_env("LOCALAPPDATA"), "/from/the/real/environment"); }},
      {"an env value is a number", with({{"env", {{"LOCALAPPDATA", 5}}}}),
       "\"env\" \u2192 \"LOCALAPPDATA\" must be a text, not 5; it is left out",
       [](StandinSystem& s) { EXPECT_EQ(s.get_env("LOCALAPPDATA"), "/from/the/real/environment"); }},
      {"temp is a number", with({{"temp", 5}}), "\"temp\" must be a text, not 5; it is left out",
       [this](StandinSystem& s) { EXPECT_EQ(s.temp_dir(), root / "real-temp"); }},
      {"border_colour is true", with({{"border_colour", true}}),
       "\"border_colour\" must be a text, not true or false; it is left out", nullptr},  // on a window: the next test
      {"exit code above 32 bits", with({{"exit_codes", {{"5", 4294967296}}}}),
       "\"exit_codes\" \u2192 \"5\" must be a whole number from 0 to 4294967295, not 4294967296; it is left out",
       status_5_stays},
      {"exit code negative", with({{"exit_codes", {{"5", -4294967296}}}}),
       "\"exit_codes\" \u2192 \"5\" must be a whole number from 0 to 4294967295, not -4294967296; it is left out",
       status_5_stays},
      {"exit code a text", with({{"exit_codes", {{"5", "0"}}}}),
       "\"exit_codes\" \u2192 \"5\" must be a whole number from 0 to 4294967295, not a text; it is left out",
       status_5_stays},
      {"exit status beyond 32 bits", with({{"exit_codes", {{"4294967301", 0}}}}),
       "\"exit_codes\" \u2192 \"4294967301\" must be named by an exit status from 0 to 4294967295 in decimal; it is "
       "left out",
       status_5_stays},
      {"exit codes a list", with({{"exit_codes", Json::array({0})}}), "\"exit_codes\" must be an object, not a list; it is left out",
       status_5_stays},
      {"bytes after a NUL", std::string(R"({"reg":false})") + '\0' + "garbage",
       "the description is not a JSON object (the JSON text holds a NUL byte); it is read as an empty one",
       reg_starts},
      {"not an object", "[1]", "the description is not a JSON object (it is array); it is read as an empty one",
       runtime_absent},
      {"a hostile key name",
       with({{"registry", {{"HKCU\\x\n\u202Eexe.txt", 5}}}}),
       "\"registry\" \u2192 \"HKCU\\x\\u000A\\u202Eexe.txt\" must be an object, not 5; it is left out", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written as raw text, since describe() would add members of its own and could not write a
    // broken description.
    ASSERT_TRUE(os::write_file_atomic(standin_file, c.text));
    StandinSystem standin(standin_file);
    EXPECT_NO_THROW({
      (void)webview_runtime_present(standin);
      (void)find_existing_install(standin);
      (void)standin.temp_dir();
      (void)standin.get_env("ProgramFiles");
      (void)standin.free_bytes(root);
      if (c.check) c.check(standin);
    });
    // Exactly one fault, although several of the calls above read the same member: a fault is
    // listed once and not at each reading.
    EXPECT_EQ(standin.description_faults(), std::vector<std::string>{c.fault});
  }
  // The environment belongs to the whole process, so later tests would otherwise see these values.
  os::unset_env("TMPDIR");
  os::unset_env("LOCALAPPDATA");
}

// The installer exits with 5; a mapping that would wrap to 0 is refused, so the
// wizard reports the failure, not "Tavo 18.0.0 is installed.".
TEST_F(SetupFlow, AnExitCodeOutOfRangeNeverReadsAsSuccess) {
  describe({{"exit_codes", {{"5", 4294967296}}}, {"border_colour", true}});
  order({{"exit", 5}});
  start();
  // The refused "border_colour" must not keep the window from opening or getting its colour.
  EXPECT_TRUE(system->border_colour()) << "a colour the description cannot refuse is set";
  ASSERT_TRUE(call("install", {{"scope", "currentUser"}, {"desktopShortcut", true}}).ok);
  auto final = wait_final();
  EXPECT_EQ(final["ok"], false);
  // The code in the message is the installer's own 5, so the refused mapping was left out and not
  // replaced by some other number.
  EXPECT_EQ(final["message"], "The installer stopped with code 5. Nothing else was changed; you can try again.");
}

}  // namespace
}  // namespace tavo_setup
