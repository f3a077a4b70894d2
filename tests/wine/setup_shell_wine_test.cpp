// TavoSetup's wizard as the page drives it: its application on the headless
// window shell, every call through the shell's admission and the dispatcher,
// on the real Win32 services, with the packaged installer (or the test
// installer where an install must stop half-way).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/utf8.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/setup.hpp"
#include "tests/integration/window_shell_harness.hpp"
#include "tests/wine/setup_wine.hpp"

namespace {

using namespace tavo_setup;
using namespace setup_wine;
using Json = shell::Json;
using namespace std::chrono_literals;

// TavoSetup's application on the headless backend, built as the program
// builds it.
struct Page {
  // Builds and starts the application, with the packaged installer unless a test passes another
  // payload. A constructor cannot return an error, so a failed build ends the test program with
  // its message. The application has to be in the harness before start_built() is called.
  explicit Page(std::shared_ptr<SetupSystem> computer, Payload payload = built_in_payload()) {
    auto built = build_setup_app(h.backend, build_setup_context(), std::move(computer), payload, {"TavoSetup.exe"});
    if (!built) os::die("TavoSetup's application was not built: " + built.error().message);
    h.app = std::move(built.value());
    h.start_built();
  }
  // Sends a command as the page in the window "main" would, so a refusal of its arguments comes
  // back as an answer that is not ok, with the message as its value.
  shell::headless::IpcAnswer call(const std::string& command, const Json& args = Json::object()) {
    return h.backend->invoke("main", command, args);
  }
  // Polls progress like the page until the report is final; every report
  // on the way must be a running one whose percent never goes back.
  Json wait_final() {
    // A steady clock is used so that a change of the system time cannot shorten or lengthen the
    // limit of 60 seconds.
    const auto until = std::chrono::steady_clock::now() + 60s;
    int last_percent = 0;
    while (std::chrono::steady_clock::now() < until) {
      auto r = call("progress");
      if (!r.ok) ADD_FAILURE() << r.value;
      // A null "ok" in the report means that the install is still running; true or false makes it
      // final. A refused call is returned as well, since polling on would only repeat the failure.
      if (!r.ok || !r.value["ok"].is_null()) return r.value;
      // Equal values are allowed because two polls may see the same step: 10, 10, 40 passes and
      // 40, 10 fails.
      EXPECT_GE(r.value["percent"].get<int>(), last_percent) << r.value;
      last_percent = r.value["percent"].get<int>();
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the install did not end";
    return {};
  }
  shell::testing::Harness h;
};

const Json JUST_FOR_ME{{"scope", "currentUser"}, {"desktopShortcut", true}};

// Looks for the installer by file name and not by a process handle, so it also finds one that was
// started elevated and is not our child.
bool installer_running() { return program_running(os::path_from_utf8(installer_file_name()).native()); }

template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit) {
  // The condition is tested before the clock, so it is tried at least once even with a limit of
  // zero, and one that holds just at the end still counts.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Each test with its own temporary folder, and the keys it changes cleared.
class SetupShellWine : public SetupWine {
 protected:
  // Declared before the temporary folder, which is made from its path: members are initialised in
  // the order they are declared and destroyed in reverse.
  Scratch scratch;
  TempFolder temp{scratch.path};
};

TEST_F(SetupShellWine, PrerequisitesAsThePageAsksForThem) {
  struct Case {
    const char* name;
    Json args;
    bool tavo_open;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"just for me", {{"scope", "currentUser"}}, false, {"This PC", "Disk space", "Installer integrity"}},
      {"for everyone, with Tavo open",
       {{"scope", "allUsers"}},
       true,
       {"This PC", "Disk space", "Installer integrity", "Administrator permission", "Tavo is open"}},
  };
  for (const auto& c : cases) {
    std::shared_ptr<SetupSystem> computer = make_system();
    // Wraps the real system so that Tavo appears to be running without having to install and start
    // it. The extra check that follows from it still passes, so an open Tavo is reported but does
    // not stop the install.
    if (c.tavo_open) computer = std::make_shared<TavoRunningSystem>(computer);
    Page page(computer);
    auto answer = page.call("prereqs", c.args);
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
    std::vector<std::string> ids;
    for (const auto& check : answer.value["checks"]) {
      ids.push_back(check["id"]);
      EXPECT_EQ(check["pass"], true) << c.name << ": " << check;
    }
    // The order is compared too, since these are the checks in the order the page receives them.
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(answer.value["ok"], true) << c.name;
  }
  // What the page cannot send is refused before any command runs.
  Page page(make_system());
  // A number where a string is expected is turned away with the exact message, before the command
  // itself can answer.
  auto bad = page.call("prereqs", {{"scope", 1}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid args `scope` for command `prereqs`: invalid type: number, expected a string");
}

TEST_F(SetupShellWine, TheWizardsFilesAreServedAsTheyAre) {
  Page page(make_system());
  for (const char* name : {"index.html", "app.css", "tavo-mark.png"}) {
    const auto response = page.h.backend->fetch(shell::embedded_url(name));
    EXPECT_EQ(response.status, 200) << name;
    auto file = os::read_file(os::path_from_utf8(std::string(TAVO_SOURCE_DIR "/tavo-setup/ui/") + name));
    ASSERT_TRUE(file) << name;
    // Compared inside EXPECT_TRUE and described by size, so that a mismatch in the image does not
    // print its bytes.
    EXPECT_TRUE(response.body == file.value()) << name << ": " << response.body.size() << " bytes served of "
                                               << file->size();
  }
}

TEST_F(SetupShellWine, PerUserInstallThroughProgressToLaunch) {
  Page page(make_system());
  ASSERT_TRUE(page.h.backend->window("main"));
  EXPECT_EQ(page.h.backend->window("main")->title, "Tavo 18.0.0 Setup");
  const fs::path program = per_user_program();
  const std::string folder = os::path_to_utf8(program.parent_path());
  auto before = page.call("defaults");
  ASSERT_TRUE(before.ok) << before.value;
  EXPECT_EQ(before.value["destination"], folder);
  // Holds only while no Tavo is installed, which is why the test removes its own install at the
  // end.
  EXPECT_TRUE(before.value["existing"].is_null());
  EXPECT_EQ(before.value["mode"], "install");
  EXPECT_EQ(page.call("prereqs", {{"scope", "currentUser"}}).value["ok"], true);

  auto started = page.call("install", JUST_FOR_ME);
  ASSERT_TRUE(started.ok) << started.value;
  // The command answers as soon as the install has begun. The outcome is known only from the
  // progress reports, so wait_final() comes next.
  EXPECT_EQ(started.value, (Json{{"started", true}, {"version", "18.0.0"}}));
  auto final = page.wait_final();
  EXPECT_EQ(final["phase"], "done") << final;
  EXPECT_EQ(final["message"], "Tavo 18.0.0 is installed.");
  EXPECT_EQ(final["percent"], 100);
  EXPECT_EQ(final["exePath"], os::path_to_utf8(program));
  // The unpacked installer must be gone once the report is final, not merely when the application
  // closes.
  EXPECT_FALSE(fs::exists(temp.installer_folder));
  const fs::path desktop = os::path_from_utf8(*os::get_env("USERPROFILE")) / L"Desktop" / L"Tavo.lnk";
  EXPECT_TRUE(fs::exists(desktop)) << "the page asked for a desktop shortcut";

  auto after = page.call("defaults");
  // The same question as before the install now gives "reinstall", with the scope and folder found
  // on the machine.
  EXPECT_EQ(after.value["mode"], "reinstall");
  EXPECT_EQ(after.value["existing"]["scope"], "currentUser");
  EXPECT_EQ(after.value["existing"]["location"], folder);
  // An install for everyone beside this one is refused before it starts.
  auto everyone = page.call("prereqs", {{"scope", "allUsers"}});
  EXPECT_EQ(everyone.value["ok"], false);
  // The refusal comes as the last check in the list, so the page can show the reason beside the
  // checks before it.
  EXPECT_EQ(everyone.value["checks"].back()["id"], "Install scope") << everyone.value;

  // Tavo starts, and TavoSetup's work is done.
  auto launched = page.call("launch");
  EXPECT_TRUE(launched.ok) << launched.value;
  // Launching also ends the setup application, so its exit code is awaited before Tavo's own
  // window is looked for.
  EXPECT_EQ(page.h.wait_exit(), 0);
  EXPECT_TRUE(press_ok("Tavo")) << "Tavo did not start";
  uninstall(*system);
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(SetupShellWine, CancelMidInstallThenRemoveThePartialInstall) {
  const fs::path log = scratch.path / L"run.log";
  // These variables steer the test installer, which inherits them, so they are set before the
  // install starts. The file to wait for is never created: the install cannot finish by itself and
  // stays half-way until it is cancelled.
  os::set_env("SETUP_TEST_LOG", os::path_to_utf8(log));
  os::set_env("SETUP_TEST_REGISTER", os::path_to_utf8(scratch.path / L"partial"));
  os::set_env("SETUP_TEST_WAIT_FOR", os::path_to_utf8(scratch.path / L"never"));
  Page page(make_system(), test_installer());
  ASSERT_TRUE(page.call("install", JUST_FOR_ME).ok);
  // Cancelling waits for the install to be registered. Any earlier, there might be nothing partial
  // to report or to clean up.
  EXPECT_TRUE(wait_until([&] { return find_existing_install(*system).has_value(); }, 20s));
  EXPECT_TRUE(page.call("progress").value["ok"].is_null());
  // A second request is refused while the first is running and does not disturb it, as the cancel
  // below still finds a partial install.
  EXPECT_EQ(page.call("install", JUST_FOR_ME).value, "An install is already running.");

  auto canceled = page.call("cancel");
  // Once the cancel has answered, the installer is already stopped and its folder deleted; the two
  // checks below do not poll.
  EXPECT_EQ(canceled.value, (Json{{"canceled", true}, {"partial", true}}));
  EXPECT_FALSE(fs::exists(temp.installer_folder));
  EXPECT_FALSE(installer_running());
  auto report = page.call("progress").value;
  EXPECT_EQ(report["phase"], "canceled");
  EXPECT_EQ(report["message"], "Installation canceled.");

  EXPECT_EQ(page.call("cleanup").value, (Json{{"removed", true}}));
  // The whole log is compared, so the uninstaller ran exactly once, with /S as its only argument.
  EXPECT_EQ(os::read_file(log).value(), "uninstall\narg /S\n");
  EXPECT_FALSE(find_existing_install(*system));
  // With nothing left, cleaning up again is not an error: it answers with a reason and does no
  // work.
  EXPECT_EQ(page.call("cleanup").value, (Json{{"reason", "Nothing was installed."}, {"removed", false}}));
  // The environment belongs to the whole process, so values left set would reach installers
  // started by later tests.
  for (const char* name : {"SETUP_TEST_LOG", "SETUP_TEST_REGISTER", "SETUP_TEST_WAIT_FOR"}) os::unset_env(name);
}

TEST_F(SetupShellWine, AllUsersInstallLandsWhereThePageSaidAndIsRemovedElevated) {
  Page page(make_system());
  // Taken before the install, so that the folder promised to the page can be compared with the one
  // really used.
  const auto destination = page.call("defaults").value["destinations"]["allUsers"].get<std::string>();
  ASSERT_TRUE(page.call("install", {{"scope", "allUsers"}, {"desktopShortcut", false}}).ok);
  auto final = page.wait_final();
  EXPECT_EQ(final["phase"], "done") << final;
  const fs::path program = os::path_from_utf8(destination) / L"Tavo.exe";
  EXPECT_EQ(final["exePath"], os::path_to_utf8(program));
  ASSERT_TRUE(os::is_regular_file(program));
  EXPECT_EQ(page.call("defaults").value["existing"]["scope"], "allUsers");

  // The same command that clears a cancelled install also removes a finished one, here from the
  // folder shared by all users.
  EXPECT_EQ(page.call("cleanup").value, (Json{{"removed", true}}));
  EXPECT_FALSE(find_existing_install(*system));
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(SetupShellWine, ClosingTheWindowDuringAnInstallStopsIt) {
  os::set_env("SETUP_TEST_LOG", os::path_to_utf8(scratch.path / L"run.log"));
  // The installer waits for a file that never appears, so if it is gone at the end, closing the
  // window stopped it.
  os::set_env("SETUP_TEST_WAIT_FOR", os::path_to_utf8(scratch.path / L"never"));
  // A child of ours, and one started elevated.
  for (const char* scope : {"currentUser", "allUsers"}) {
    // A new application for each scope, because closing the window ends the one before.
    Page page(make_system(), test_installer());
    ASSERT_TRUE(page.call("install", {{"scope", scope}, {"desktopShortcut", true}}).ok) << scope;
    // Closing before the installer has started would leave nothing to stop, and the test would
    // pass without showing anything.
    ASSERT_TRUE(wait_until([] { return installer_running(); }, 10s)) << scope << ": the installer did not start";
    page.h.backend->request_close("main");  // Alt+F4, the task bar
    EXPECT_EQ(page.h.wait_exit(), 0) << scope;
    // Checked right after the exit without polling: the application must not end while its
    // installer is still at work.
    EXPECT_FALSE(installer_running()) << scope;
    EXPECT_FALSE(fs::exists(temp.installer_folder)) << scope;
  }
  for (const char* name : {"SETUP_TEST_LOG", "SETUP_TEST_WAIT_FOR"}) os::unset_env(name);
}

}  // namespace
