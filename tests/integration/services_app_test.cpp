// The desktop services in a real program on the headless window shell, run
// as separate processes: second starts, a crashed owner, the window-state file
// across runs, autostart through App::autostart().
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "tests/fixtures/services_app_process.hpp"
#include "tests/fixtures/services_second_starts.hpp"
#include "tests/integration/services_support.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;
using services_test::TempHome;

const std::filesystem::path SERVICES_APP = SERVICES_APP_PATH;

class AppProcess : public services_test::AppProcess {
 public:
  AppProcess(std::vector<std::string> args, std::filesystem::path cwd,
             std::vector<std::pair<std::string, std::string>> env = {})
      : services_test::AppProcess(SERVICES_APP, std::move(args), std::move(cwd), std::move(env)) {}
};

class ServicesApp : public TempHome {
 protected:
  std::filesystem::path state_file() const { return root_ / "config" / "org.example.services" / ".window-state.json"; }
  std::filesystem::path socket_path() const { return root_ / "run" / "org.example.services" / "instance.sock"; }

  // A second start: it must end with code 0 and print nothing of its own.
  void second_start(std::vector<std::string> args, std::filesystem::path cwd = "/") {
    AppProcess second(std::move(args), std::move(cwd));
    EXPECT_EQ(second.line(), std::nullopt) << "a second start ran the program";
    auto status = second.wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 0);
  }
  void quit(AppProcess& first) {
    second_start({"--quit"});
    auto status = first.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
  // The window of a run that starts, reports and quits.
  Json window_of_a_run(std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> env = {}) {
    AppProcess run(std::move(args), "/", std::move(env));
    Json window = run.next("ready");
    quit(run);
    return window;
  }
};

TEST_F(ServicesApp, AStartDuringTheExitHookBecomesTheNextInstance) {
  services_test::run_start_during_exit(SERVICES_APP, "/", std::chrono::milliseconds(1500));
}

// While a blocking question holds the main thread, each second start is
// answered at once: taken ones end with 0 and run later, once each and in
// order; those beyond the queue's bound are told so and never run.
TEST_F(ServicesApp, SecondStartsDuringABlockingQuestion) {
  int n = 0;
  for (const auto& c : services_test::BURST_CASES) {
    SCOPED_TRACE(c.name);
    services_test::BurstPeer peer{SERVICES_APP, "/", std::chrono::seconds(2), [this](const std::string& framed) {
                                    return services_test::raw_answer(socket_path(), framed);
                                  }};
    services_test::run_burst(c, peer, root_ / ("answer-" + std::to_string(++n)));
  }
}

TEST_F(ServicesApp, ASecondStartHandsOverItsArgumentsAndFolderAndEndsWithZero) {
  AppProcess first({}, "/");
  ASSERT_TRUE(first.next("ready").is_object());

  const auto folder = root_ / "a folder ’";
  std::filesystem::create_directories(folder);
  second_start({"--check-updates", "tavo://chat/1 2", ""}, folder);
  const Json got = first.next("start");
  EXPECT_EQ(got["args"], Json({SERVICES_APP.string(), "--check-updates", "tavo://chat/1 2", ""}));
  EXPECT_EQ(got["cwd"], folder.string());

  second_start({"--again"});
  EXPECT_EQ(first.next("start")["args"], Json({SERVICES_APP.string(), "--again"}));
  quit(first);
  EXPECT_FALSE(std::filesystem::exists(socket_path()));  // an orderly exit leaves no socket
}

TEST_F(ServicesApp, RefusedPeersDoNotReachTheProgramNorStopIt) {
  AppProcess first({}, "/");
  ASSERT_TRUE(first.next("ready").is_object());
  const std::string oversized{char(0x7f), char(0xff), char(0xff), char(0xff)};
  EXPECT_FALSE(services_test::raw_send(socket_path(), oversized + std::string(1 << 16, '{')));
  if (::geteuid() == 0) {
    services_test::open_to_everyone(root_, socket_path());
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
      ::_exit(services_test::raw_send(socket_path(), services_test::frame(R"({"args":["x","--evil"],"cwd":"/"})"))
                  ? 1
                  : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: accepted, 3: could not change user";
  }
  second_start({"--mine"});
  // The first start line the program saw is ours: nothing refused got through.
  EXPECT_EQ(first.next("start")["args"], Json({SERVICES_APP.string(), "--mine"}));
  quit(first);
}

TEST_F(ServicesApp, AStartAfterTheOwnerCrashedTakesTheChannelOver) {
  {
    AppProcess crashed({}, "/");
    ASSERT_TRUE(crashed.next("ready").is_object());
    crashed.child().kill_and_wait();
  }
  ASSERT_TRUE(std::filesystem::exists(socket_path()));  // left behind

  AppProcess next({}, "/");
  ASSERT_TRUE(next.next("ready").is_object());
  second_start({"--hello"});
  EXPECT_EQ(next.next("start")["args"], Json({SERVICES_APP.string(), "--hello"}));
  quit(next);
}

TEST_F(ServicesApp, WindowStateIsSavedAtExitAndRestoredByTheNextRun) {
  const std::vector<std::pair<std::string, std::string>> screen{{"SERVICES_APP_WORK_AREAS", "0,0,1600,1000"}};
  {
    AppProcess first({}, "/", screen);
    const Json fresh = first.next("ready");
    EXPECT_EQ(fresh["width"], 800);
    EXPECT_EQ(fresh["height"], 600);
    second_start({"--size", "1000", "700", "--position", "200", "150", "--maximize"});
    EXPECT_EQ(first.next("window")["maximized"], true);
    quit(first);
  }
  ASSERT_TRUE(os::is_regular_file(state_file()));

  Json restored = window_of_a_run({}, screen);
  EXPECT_EQ(restored["x"], 200);
  EXPECT_EQ(restored["y"], 150);
  EXPECT_EQ(restored["width"], 1000);
  EXPECT_EQ(restored["height"], 700);
  EXPECT_EQ(restored["maximized"], true);

  // A hidden start is saved as hidden, but the next start shows its window:
  // visibility is the program's choice.
  EXPECT_EQ(window_of_a_run({"--hidden"}, screen)["visible"], false);
  EXPECT_EQ(Json::parse(*os::read_file(state_file()))["main"]["visible"], false);
  EXPECT_EQ(window_of_a_run({}, screen)["visible"], true);
}

TEST_F(ServicesApp, AWindowSavedOffScreenComesBackOnScreen) {
  ASSERT_TRUE(os::write_file_atomic(
      state_file(),
      R"({"main":{"x":2500,"y":1200,"width":900,"height":500,"maximized":false,"fullscreen":false,"visible":true}})"));
  // The monitor it was on is gone; the remaining one has a panel on top.
  const Json window = window_of_a_run({}, {{"SERVICES_APP_WORK_AREAS", "0,40,1600,960"}});
  EXPECT_EQ(window["x"], 350);
  EXPECT_EQ(window["y"], 270);
  EXPECT_EQ(window["width"], 900);
  EXPECT_EQ(window["height"], 500);
}

TEST_F(ServicesApp, ADamagedStateFileGivesTheProgramsOwnSize) {
  const std::string saved =
      R"({"main":{"x":10,"y":20,"width":900,"height":500,"maximized":true,"fullscreen":false,"visible":true}})";
  ASSERT_TRUE(os::write_file_atomic(state_file(), saved.substr(0, saved.size() - 9)));
  const Json window = window_of_a_run();
  EXPECT_EQ(window["width"], 800);
  EXPECT_EQ(window["height"], 600);
  EXPECT_EQ(window["maximized"], false);
  // The next save replaces the damaged file with a whole one.
  EXPECT_EQ(Json::parse(*os::read_file(state_file()))["main"]["width"], 800);
}

TEST_F(ServicesApp, AutostartIsDrivenThroughTheApp) {
  AppProcess first({}, "/");
  ASSERT_TRUE(first.next("ready").is_object());
  const auto entry = root_ / "config" / "autostart" / "org.example.services.desktop";
  EXPECT_FALSE(std::filesystem::exists(entry));  // registering created nothing

  auto ask = [&](const char* what) {
    second_start({"--autostart", what});
    std::optional<std::string> l;
    while ((l = first.line()) && l->rfind("autostart ", 0) != 0) {
    }
    return l.value_or("");
  };
  EXPECT_EQ(ask("query"), "autostart false");
  EXPECT_EQ(ask("on"), "autostart true");
  EXPECT_THAT(*os::read_file(entry), HasSubstr("\nExec=" + SERVICES_APP.string() + " --hidden\n"));
  EXPECT_THAT(*os::read_file(entry), HasSubstr("\nName=Services App\n"));
  EXPECT_EQ(ask("off"), "autostart false");
  EXPECT_FALSE(std::filesystem::exists(entry));
  quit(first);
}

}  // namespace
