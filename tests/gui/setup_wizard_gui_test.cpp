// TavoSetup's wizard in the real GTK/WebKit window on the X display, on the
// simulated computer and with the test installer: the welcome screen's
// Install clicked with xdotool, the progress screen while the installer
// waits, then success and Tavo launched. Screenshots of each screen are kept
// in "setup-wizard-screens" of the folder the test runs in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "tests/gui/x_tools.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using namespace gui_tests;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Takes a screenshot of the whole screen, kept as `file`, and reads one pixel.
Rgb shot_pixel(const fs::path& file, int x, int y) {
  run("/usr/bin/import", {"-window", "root", file.string()});
  std::istringstream text(run("/usr/bin/convert", {file.string(), "-crop", "1x1+" + std::to_string(x) + "+" +
                                                                        std::to_string(y),
                                                   "-depth", "8", "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]",
                                                   "info:"}));
  Rgb c;
  text >> c.r >> c.g >> c.b;
  return c;
}

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 24; }

// Takes a screenshot, kept as `file`, and tells whether a pixel of the
// rectangle has about this colour.
bool shot_shows(const fs::path& file, int x, int y, int width, int height, Rgb colour) {
  run("/usr/bin/import", {"-window", "root", file.string()});
  std::istringstream text(run("/usr/bin/convert",
                              {file.string(), "-crop",
                               std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                                   std::to_string(y),
                               "-depth", "8", "txt:-"}));
  // Lines such as "3,4: (129,103,245)  #8167F5  srgb(…)".
  for (std::string line; std::getline(text, line);) {
    const auto open = line.find(": (");
    if (open == std::string::npos) continue;
    Rgb c;
    if (std::sscanf(line.c_str() + open + 3, "%d,%d,%d", &c.r, &c.g, &c.b) == 3 && near(c, colour)) return true;
  }
  return false;
}

const Rgb ACCENT{0x81, 0x67, 0xf5};      // the primary button and the progress fill
const Rgb BACKGROUND{0x0f, 0x0e, 0x13};  // the page
const Rgb OK{0x3d, 0xd6, 0x8c};          // the success icon

class SetupWizardGui : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("setup-wizard-gui-" + std::to_string(os::current_pid()));
    shots = fs::current_path() / "setup-wizard-screens";
    fs::remove_all(shots);
    fs::create_directories(shots);
    fs::remove_all(root);
    for (const char* dir : {"app", "temp", "local", "programs"}) fs::create_directories(root / dir);
    // The program reads its simulated computer from beside itself.
    fs::copy_file(SETUP_GUI_EXE, root / "app" / "tavo-setup");
    fs::permissions(root / "app" / "tavo-setup", fs::perms::owner_all, fs::perm_options::add);
    const Json standin{
        {"temp", (root / "temp").string()},
        {"env", {{"LOCALAPPDATA", (root / "local").string()}, {"ProgramFiles", (root / "programs").string()}}},
        {"registry",
         {{"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
           {{"pv", "120.0.2210.91"}}}}}};
    ASSERT_TRUE(os::write_file_atomic(root / "app" / "setup-standin.json", standin.dump(2)));
    const Json orders{{"standin", (root / "app" / "setup-standin.json").string()},
                      {"log", (root / "log").string()},
                      {"install_dir", (root / "local" / "Tavo").string()},
                      {"wait_for", (root / "go").string()}};
    ASSERT_TRUE(os::write_file_atomic(root / "orders.json", orders.dump()));
  }
  void TearDown() override {
    if (program && !program->try_wait()) program->kill_and_wait();
    std::fprintf(stderr, "screenshots in %s\n", shots.c_str());
    if (HasFailure()) std::fprintf(stderr, "the simulated computer is kept in %s\n", root.c_str());
    else fs::remove_all(root);
  }

  fs::path root, shots;
  std::optional<os::Child> program;
};

TEST_F(SetupWizardGui, WelcomeInstallProgressLaunch) {
  os::ProcessOptions options{.program = root / "app" / "tavo-setup", .args = {}};
  options.env_add = {{"SETUP_TEST_ORDERS", (root / "orders.json").string()}};
  options.env_remove = {"TAVO_SETUP_FORCE_UI"};
  options.capture_stdout = false;
  auto started = os::Child::start(options);
  ASSERT_TRUE(started) << started.error().message;
  program = std::move(started.value());

  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = find_window("Tavo 18.0.0 Setup")).has_value(); }, 20s))
      << "the wizard window did not appear";
  Geometry g;
  ASSERT_TRUE(eventually([&] { return (g = geometry(*window)).width == 680 && g.height == 460; }))
      << g.width << "x" << g.height;

  // Welcome: the primary button at the right of the footer.
  // Near its right edge, clear of its label.
  const int button_x = g.x + g.width - 44 - 10, button_y = g.y + g.height - 28 - 17;
  ASSERT_TRUE(eventually([&] { return near(shot_pixel(shots / "1-welcome.png", button_x, button_y), ACCENT); }, 20s))
      << "no Install button on the welcome screen at " << button_x << "," << button_y << " in " << g.x << "," << g.y;
  EXPECT_TRUE(near(shot_pixel(shots / "1-welcome.png", g.x + 10, g.y + g.height / 2), BACKGROUND));
  xdotool({"mousemove", std::to_string(button_x), std::to_string(button_y), "click", "1"});

  // Progress while the installer waits: the bar's fill starts at its left
  // end, below the heading.
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "log"); }, 20s)) << "the installer did not start";
  EXPECT_TRUE(eventually([&] { return shot_shows(shots / "2-progress.png", g.x + 44, g.y + 200, 12, 180, ACCENT); }, 10s))
      << "no progress bar while installing";
  std::ofstream(root / "go") << "";
  // Success, shown for a moment before Tavo opens: its icon where the mark was.
  EXPECT_TRUE(eventually([&] { return shot_shows(shots / "3-success.png", g.x + 40, g.y + 100, 70, 80, OK); }, 5s))
      << "no success screen";

  // Success, then Tavo opens by itself and TavoSetup ends.
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "local" / "Tavo" / "launched"); }, 20s))
      << "Tavo was not launched";
  const auto status = program->wait_for(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  std::ifstream log(root / "log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "install /S /CurrentUser compat=RunAsInvoker");
  EXPECT_FALSE(fs::exists(root / "temp" / ("TavoSetup-" + std::to_string(program->pid()))));
}

// The real program on a hostile description, on the path without a window:
// a member of the wrong type is told and left out instead of ending TavoSetup
// with 101, and an exit code that would wrap to 0 is not taken for success.
TEST_F(SetupWizardGui, AHostileDescriptionIsToldAndNeverEndsTheProgram) {
  const std::string client =
      "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  struct Case {
    const char* what;
    Json members;
    int installer_exit;
    int program_exit;
    std::string told;
  } cases[] = {
      {"a runtime version of the wrong type", {{"registry", {{client, {{"pv", {{"type", 5}, {"data", "120.0"}}}}}}}}, 0,
       0, "\"pv\" \u2192 \"type\" must be a text, not 5; it is left out"},
      {"an exit code above 32 bits", {{"exit_codes", {{"5", 4294967296}}}}, 5, 5,
       "\"exit_codes\" \u2192 \"5\" must be a whole number from 0 to 4294967295, not 4294967296; it is left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json standin{{"temp", (root / "temp").string()},
                 {"env", {{"LOCALAPPDATA", (root / "local").string()}, {"ProgramFiles", (root / "programs").string()}}}};
    standin.update(c.members);
    ASSERT_TRUE(os::write_file_atomic(root / "app" / "setup-standin.json", standin.dump(2)));
    const Json orders{{"standin", (root / "app" / "setup-standin.json").string()},
                      {"log", (root / "log").string()},
                      {"install_dir", (root / "local" / "Tavo").string()},
                      {"exit", c.installer_exit}};
    ASSERT_TRUE(os::write_file_atomic(root / "orders.json", orders.dump()));
    // Standard error, where the program tells what it left out, read as output.
    os::ProcessOptions options{.program = "/bin/sh", .args = {"-c", "exec \"$0\" 2>&1", (root / "app" / "tavo-setup").string()}};
    options.env_add = {{"SETUP_TEST_ORDERS", (root / "orders.json").string()}};
    options.env_remove = {"TAVO_SETUP_FORCE_UI"};
    auto started = os::Child::start(options);
    ASSERT_TRUE(started) << started.error().message;
    program = std::move(started.value());
    std::string told;
    if (auto out = program->take_stdout()) {
      while (auto line = out->read_line()) told += *line + "\n";
    }
    const auto status = program->wait_for(20s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, c.program_exit) << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    EXPECT_EQ(told.find("TavoSetup stopped"), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(root / "temp" / ("TavoSetup-" + std::to_string(program->pid()))));
  }
}

}  // namespace
