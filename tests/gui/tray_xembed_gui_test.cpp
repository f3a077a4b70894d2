// The real tavo's tray on a desktop with no StatusNotifier watcher: its icon
// docks in an X tray (the test's own), a left click on it brings the hidden
// window back, a right click opens the menu, which the keyboard can use, and
// none of it writes a GTK warning.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "tests/fixtures/instance_owner.hpp"
#include "tests/gui/tray_host.hpp"
#include "tests/gui/x_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gui_tests::eventually;
using gui_tests::find_windows;
using gui_tests::geometry;
using gui_tests::xdotool;

const fs::path TAVO = fs::path(TAVO_BINARY_DIR) / "src" / "tavo";

// Tavo's main window is on screen (the icon's own window bears the name too).
bool main_window_shown() {
  for (const auto& id : find_windows("Tavo"))
    if (geometry(id).width > 200) return true;
  return false;
}

class TavoXTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = tray_test::TrayHost::start(false);
    ASSERT_TRUE(started.ok()) << started.error().message;
    BUS = std::move(started.value()).release();
  }
  static void TearDownTestSuite() {
    delete BUS;
    BUS = nullptr;
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_NE(BUS, nullptr);
    char pattern[] = "/tmp/tavo-xtray-XXXXXX";
    root_ = mkdtemp(pattern);
    bool made = false;
    env_ = gui_tests::private_user_env(root_, made);
    ASSERT_TRUE(made) << "cannot make the test user's folders below " << root_;
    ASSERT_FALSE(main_window_shown()) << "a Tavo window is open already";
    auto tray = os::Child::start(os::ProcessOptions{.program = TAVO_XEMBED_TRAY,
                                                    .args = {(root_ / "docked").string()},
                                                    .capture_stdout = false});
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    tray_ = std::make_unique<os::Child>(std::move(tray.value()));
  }
  void TearDown() override {
    tavo_.reset();  // kills and waits
    tray_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Tavo's standard error goes to a file the test reads.
  void start_tavo(const std::vector<std::string>& args) {
    std::string command = "exec '" + TAVO.string() + "'";
    for (const auto& a : args) command += " " + a;
    command += " 2>'" + (root_ / "stderr").string() + "'";
    os::ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", command};
    o.capture_stdout = false;
    o.env_add = env_;
    o.env_add.insert(o.env_add.end(), {{"DBUS_SESSION_BUS_ADDRESS", BUS->bus_address()}, {"NO_AT_BRIDGE", "1"}});
    auto child = os::Child::start(o);
    ASSERT_TRUE(child.ok()) << child.error().message;
    tavo_ = std::make_unique<os::Child>(std::move(child.value()));
    // The shell execs tavo in its own process: that process must own the
    // instance, or the start went to another running Tavo.
    ASSERT_TRUE(tavo::testing::wait_for_instance_owner(tavo_->pid(), root_ / "run"))
        << "Tavo does not own the instance channel: its start went to another running Tavo";
  }

  std::string tavo_stderr() const { return os::read_file(root_ / "stderr").value_or(""); }

  // The docked icon on screen: the last one the tray took that still is.
  std::optional<gui_tests::Geometry> docked_icon() const {
    std::istringstream ids(os::read_file(root_ / "docked").value_or(""));
    std::optional<gui_tests::Geometry> found;
    for (std::string id; ids >> id;)
      if (const auto g = geometry(id); g.width > 0) found = g;
    return found;
  }

  // Tavo's menu is up: a window of its own about a menu's size.
  bool menu_shown() const {
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(tavo_->pid())}));
    for (std::string id; ids >> id;) {
      const auto g = geometry(id);
      if (g.width >= 100 && g.width <= 600 && g.height >= 150 && g.height <= 600) return true;
    }
    return false;
  }

  static void click(const gui_tests::Geometry& at, int button) {
    xdotool({"mousemove", std::to_string(at.x + at.width / 2), std::to_string(at.y + at.height / 2),
             "click", std::to_string(button)});
  }

  static tray_test::TrayHost* BUS;
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::unique_ptr<os::Child> tray_;
  std::unique_ptr<os::Child> tavo_;
};

tray_test::TrayHost* TavoXTray::BUS = nullptr;

TEST_F(TavoXTray, ClicksOnTheIconActAndNothingWarns) {
  ASSERT_NO_FATAL_FAILURE(start_tavo({"--hidden"}));
  std::optional<gui_tests::Geometry> icon;
  ASSERT_TRUE(eventually([&] { return (icon = docked_icon()).has_value(); })) << "the icon never docked";
  EXPECT_FALSE(main_window_shown()) << "a hidden start showed the window";

  // The left button brings the window back, without the menu.
  click(*icon, 1);
  EXPECT_TRUE(eventually(main_window_shown, 10s)) << "the left click showed no window";
  // By now the tray has embedded the icon, which is where GTK used to warn.
  EXPECT_EQ(tavo_stderr().find("CRITICAL"), std::string::npos) << tavo_stderr();

  EXPECT_FALSE(menu_shown());

  // The right button opens the menu, each time; its last entry ends Tavo.
  for (int round = 0; round < 2; ++round) {
    click(*icon, 3);
    ASSERT_TRUE(eventually([&] { return menu_shown(); }, 10s)) << "round " << round << ": no menu";
    xdotool({"key", "--clearmodifiers", round == 0 ? "Escape" : "Up"});
    if (round == 0) {
      EXPECT_TRUE(eventually([&] { return !menu_shown(); }, 10s)) << "Escape left the menu open";
    }
  }
  xdotool({"key", "--clearmodifiers", "Return"});
  auto ended = tavo_->wait_for(20s);
  ASSERT_TRUE(ended.has_value()) << "\"Quit Tavo\" from the menu did not end tavo";
  EXPECT_FALSE(ended->signalled);
  EXPECT_EQ(ended->code, 0);

  const std::string err = tavo_stderr();
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
  EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}

}  // namespace
