// The real tavo on the X display: one frameless window, the title bar's
// strip across the top and the content surface below it, laid out again
// after the window manager resizes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.hpp"
#include "tests/fixtures/instance_owner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path TAVO = fs::path(TAVO_BINARY_DIR) / "src" / "tavo";

std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::vector<std::string> visible_tavo_windows() {
  std::vector<std::string> out;
  std::istringstream lines(sh("xdotool search --onlyvisible --name '^Tavo$' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(const std::string& window) {
  Geometry g;
  std::istringstream in(sh("xdotool getwindowgeometry --shell " + window));
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A pixel of a screenshot of the whole screen.
Rgb pixel(const fs::path& shot, int x, int y) {
  Rgb c;
  const std::string text = sh("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                              std::to_string(y) + " -depth 8 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:");
  std::istringstream(text) >> c.r >> c.g >> c.b;
  return c;
}

int distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

std::string describe(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The window's background, which shows wherever no page has drawn.
constexpr Rgb BACKGROUND{10, 10, 14};

class TavoOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    char pattern[] = "/tmp/tavo-gui-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* dir : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    ASSERT_TRUE(visible_tavo_windows().empty()) << "a Tavo window is open already";
  }
  void TearDown() override {
    children_.clear();  // kills and waits
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts Tavo; with no Tavo of this test running, it must become the instance.
  os::Result<os::Child> start_tavo() {
    const bool first = !tavo::testing::instance_owner(root_ / "runtime");
    auto child = os::Child::start(tavo_options());
    if (child && first) {
      EXPECT_TRUE(tavo::testing::wait_for_instance_owner(child->pid(), root_ / "runtime"))
          << "Tavo does not own the instance channel: its start went to another running Tavo";
    }
    return child;
  }

  os::ProcessOptions tavo_options() const {
    os::ProcessOptions o;
    o.program = TAVO;
    o.capture_stdout = false;
    o.env_add = {{"HOME", (root_ / "home").string()},        {"XDG_CONFIG_HOME", (root_ / "config").string()},
                 {"XDG_DATA_HOME", (root_ / "data").string()}, {"XDG_CACHE_HOME", (root_ / "cache").string()},
                 {"XDG_RUNTIME_DIR", (root_ / "runtime").string()}};
    return o;
  }

  // Waits, bounded, until exactly one visible window is there.
  std::string wait_for_window() {
    for (int i = 0; i < 300; ++i) {
      auto windows = visible_tavo_windows();
      if (!windows.empty()) return windows.front();
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // Screenshots until `drawn` holds for one, at most 10 s; the last one.
  template <class Pred>
  fs::path settled_shot(const std::string& name, Pred drawn) {
    const fs::path shot = root_ / name;
    for (int i = 0; i < 100; ++i) {
      sh("import -window root '" + shot.string() + "'");
      if (drawn(shot)) break;
      std::this_thread::sleep_for(100ms);
    }
    return shot;
  }
  static bool is_bar_edge(const fs::path& shot, int x, int top) {
    const Rgb edge = pixel(shot, x, top + 35);
    return distance(edge, pixel(shot, x, top + 34)) >= 20 && distance(edge, pixel(shot, x, top + 36)) >= 20 &&
           distance(edge, BACKGROUND) >= 20;
  }

  fs::path root_;
  std::vector<os::Child> children_;
};

TEST_F(TavoOnDisplay, OneFramelessWindowWithBothViewsLaidOut) {
  auto child = start_tavo();
  ASSERT_TRUE(child.ok()) << child.error().message;
  children_.push_back(std::move(child.value()));

  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << "no window appeared";
  EXPECT_EQ(visible_tavo_windows().size(), 1u);
  // Undecorated: the hints' flags name decorations (2) and the third field,
  // the decorations, is none.
  const std::string hints = sh("xprop -id " + window + " _MOTIF_WM_HINTS");
  unsigned flags = 1, functions = 0, decorations = 1;
  ASSERT_EQ(std::sscanf(hints.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags, &functions,
                        &decorations), 3) << hints;
  EXPECT_TRUE(flags & 2u) << hints;
  EXPECT_EQ(decorations, 0u) << hints;

  Geometry g = geometry(window);
  EXPECT_EQ(g.width, 1200);
  EXPECT_EQ(g.height, 800);

  // The bar's border line is its last row, y = 35, across the whole width;
  // the first-run page fills the content surface down to the window's bottom
  // left corner with its glow, which the bare background lacks.
  auto check_layout = [&](const Geometry& at, const std::string& name) {
    SCOPED_TRACE(name);
    const std::vector<int> xs{40, at.width / 2, at.width - 40};
    const auto corner = [&](const fs::path& shot) { return pixel(shot, at.x + 60, at.y + at.height - 10); };
    const fs::path shot = settled_shot(name, [&](const fs::path& shot) {
      for (int x : xs)
        if (!is_bar_edge(shot, at.x + x, at.y)) return false;
      return distance(corner(shot), BACKGROUND) >= 20;
    });
    for (int x : xs)
      EXPECT_TRUE(is_bar_edge(shot, at.x + x, at.y)) << "x=" << x << " " << describe(pixel(shot, at.x + x, at.y + 35));
    EXPECT_GE(distance(corner(shot), BACKGROUND), 20) << describe(corner(shot));
  };
  check_layout(g, "start.png");

  // Larger than at start, so that views left at their old bounds would show
  // the bare background at the right and at the bottom.
  sh("xdotool windowmove " + window + " 0 0 windowsize " + window + " 1500 950");
  for (int i = 0; i < 100 && (g = geometry(window)).width != 1500; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(g.width, 1500);
  ASSERT_EQ(g.height, 950);
  check_layout(g, "resized.png");
}

}  // namespace

namespace {

TEST_F(TavoOnDisplay, SecondStartHandsOverAndOpensNothing) {
  auto first = start_tavo();
  ASSERT_TRUE(first.ok()) << first.error().message;
  children_.push_back(std::move(first.value()));
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << "no window appeared";

  auto second = start_tavo();
  ASSERT_TRUE(second.ok()) << second.error().message;
  std::optional<os::ExitStatus> status;
  for (int i = 0; i < 200 && !(status = second->try_wait()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(status.has_value()) << "the second start did not end";
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(visible_tavo_windows(), std::vector<std::string>{window});
  EXPECT_FALSE(children_.front().try_wait().has_value()) << "the running instance ended";
}

}  // namespace
