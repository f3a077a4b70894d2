// The real tavo's tray as a desktop panel sees it, over the StatusNotifier
// and menu protocols of the test host: the nine entries, the safe-mode title,
// "Open Tavo" on a hidden start, the autostart check item driving the entry
// file, "Quit Tavo" ending the program with code 0, and entries chosen during
// a link's confirmation waiting for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.hpp"
#include "tests/fixtures/instance_owner.hpp"
#include "tests/gui/tray_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tray_test::MenuEntry;
using tray_test::TrayHost;

const fs::path TAVO = fs::path(TAVO_BINARY_DIR) / "src" / "tavo";

// A command that cannot be started and one that prints nothing both give "", and the exit status
// is dropped, so callers judge by the output alone.
std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The first visible window whose whole title matches the pattern, or "".
std::string visible_window(const std::string& title_pattern) {
  // xdotool reads the name as a regular expression, and the anchors make it cover the whole title:
  // without them "Tavo" would also match the window "Open Tavo link?". The pattern sits in single
  // shell quotes, so it must not hold one itself.
  std::string out = sh("xdotool search --onlyvisible --name '^" + title_pattern + "$' 2>/dev/null");
  // xdotool prints one window id per line, so "123\n456\n" gives "123". With no match there is no
  // newline, find returns npos and the empty string comes back whole.
  return out.substr(0, out.find('\n'));
}

bool tavo_window_visible() { return !visible_window("Tavo").empty(); }

// Polls every 50 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. The predicate runs many times and must bear that.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged. Null means no entry has the label; with duplicates the first one wins.
const MenuEntry* entry(const std::vector<MenuEntry>& menu, const std::string& label) {
  for (const auto& e : menu)
    if (e.label == label) return &e;
  return nullptr;
}

class TavoTray : public ::testing::Test {
 protected:
  // One host serves the whole suite. The raw pointer owns it until TearDownTestSuite, and a failed
  // start leaves it null, which SetUp checks before a test body runs.
  static void SetUpTestSuite() {
    auto started = TrayHost::start();
    ASSERT_TRUE(started.ok()) << started.error().message;
    HOST = std::move(started.value()).release();
  }
  static void TearDownTestSuite() {
    delete HOST;
    HOST = nullptr;
  }

  // Each test gets fresh base folders, so neither the user's settings nor an earlier test's
  // autostart entry or instance can affect it.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_NE(HOST, nullptr);
    char pattern[] = "/tmp/tavo-tray-gui-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* dir : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(root_ / dir);
    // The XDG rules want the runtime folder open to its owner alone, while create_directories
    // leaves the mode to the umask.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    // The window search covers the whole display and not one process, so a window already open
    // would answer for the Tavo under test.
    ASSERT_FALSE(tavo_window_visible()) << "a Tavo window is open already";
  }
  void TearDown() override {
    tavo_.reset();  // kills and waits, before the host goes
    // The path is still empty when SetUp skipped before making the folder.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The child is kept in the fixture so that TearDown ends it even when an assertion leaves the
  // test body early.
  void start_tavo(std::vector<std::string> args) {
    auto child = launch(std::move(args));
    ASSERT_TRUE(child.ok()) << child.error().message;
    tavo_ = std::make_unique<os::Child>(std::move(child.value()));
  }

  // With no Tavo of this test running, a start must become the instance.
  os::Result<os::Child> launch(std::vector<std::string> args) {
    // This must be asked before the start, as afterwards the new process may already be the owner.
    // A later start, such as one with a link, finds an owner and is not waited for, since it is
    // meant to hand over and end.
    const bool first = !tavo::testing::instance_owner(root_ / "runtime");
    auto child = start_process(std::move(args));
    if (child && first) {
      EXPECT_TRUE(tavo::testing::wait_for_instance_owner(child->pid(), root_ / "runtime"))
          << "Tavo does not own the instance channel: its start went to another running Tavo";
    }
    return child;
  }

  // The bus address is the test host's, so the tray registers there and not on the user's desktop,
  // and the base folders all lie under this test's root.
  os::Result<os::Child> start_process(std::vector<std::string> args) {
    os::ProcessOptions o;
    o.program = TAVO;
    o.args = std::move(args);
    o.capture_stdout = false;
    o.env_add = {{"HOME", (root_ / "home").string()},         {"XDG_CONFIG_HOME", (root_ / "config").string()},
                 {"XDG_DATA_HOME", (root_ / "data").string()}, {"XDG_CACHE_HOME", (root_ / "cache").string()},
                 {"XDG_RUNTIME_DIR", (root_ / "runtime").string()}, {"DBUS_SESSION_BUS_ADDRESS", HOST->bus_address()},
                 {"NO_AT_BRIDGE", "1"}};
    return os::Child::start(o);
  }

  // Files in the autostart folder.
  std::size_t autostart_entries() const {
    // A folder that does not exist sets the error code instead of throwing and counts as 0
    // entries, which is the normal state before autostart is first switched on.
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(root_ / "config" / "autostart", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      ++n;
    return n;
  }

  static TrayHost* HOST;
  fs::path root_;
  std::unique_ptr<os::Child> tavo_;
};

TrayHost* TavoTray::HOST = nullptr;

TEST_F(TavoTray, MenuOverTheHostAndItsEntriesAct) {
  start_tavo({"--hidden", "--safe-mode"});
  ASSERT_TRUE(HOST->wait_item("tavo", 30s).ok()) << "no tray item";

  auto props = HOST->properties("tavo");
  ASSERT_TRUE(props.ok()) << props.error().message;
  EXPECT_EQ((*props)["Title"], "Tavo (safe mode)");

  auto menu = HOST->menu("tavo");
  ASSERT_TRUE(menu.ok()) << menu.error().message;
  std::vector<std::string> labels;
  for (const auto& e : *menu) {
    labels.push_back(e.label);
    EXPECT_EQ(e.type, "standard") << e.label;
    EXPECT_TRUE(e.enabled && e.visible) << e.label;
    EXPECT_TRUE(e.children.empty()) << e.label;
    EXPECT_EQ(e.toggle_type, e.label == "Start with Windows" ? "checkmark" : "") << e.label;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Tavo", "Quick ask\u2026", "Reload", "Check for updates",
                                              "Pause all agents", "Restart in safe mode\u2026", "Switch mode\u2026",
                                              "Start with Windows", "Quit Tavo"}))
      << tray_test::describe(*menu);
  const MenuEntry* autostart = entry(*menu, "Start with Windows");
  ASSERT_NE(autostart, nullptr);
  EXPECT_EQ(autostart->toggle_state, 0);

  // A hidden start stays hidden until the menu brings the window back.
  EXPECT_FALSE(tavo_window_visible());
  ASSERT_TRUE(HOST->click_label("tavo", "Open Tavo").ok());
  EXPECT_TRUE(eventually(tavo_window_visible)) << "\"Open Tavo\" showed no window";

  // The mark follows the entry file, both ways.
  for (int state : {1, 0}) {
    // The loop starts from an unchecked mark: the first click must give mark 1 and one file, the
    // second mark 0 and none, so the state doubles as the expected file count. The file is counted
    // as soon as the mark shows, so it must be up to date by then.
    ASSERT_TRUE(HOST->click_label("tavo", "Start with Windows").ok());
    auto after = HOST->wait_menu("tavo", [&](const std::vector<MenuEntry>& m) {
      const MenuEntry* e = entry(m, "Start with Windows");
      return e && e->toggle_state == state;
    });
    ASSERT_TRUE(after.ok()) << "mark did not become " << state << ": " << after.error().message;
    EXPECT_EQ(autostart_entries(), static_cast<std::size_t>(state));
  }

  // The folder name ends in the process id, for example shell-tray-4321. Finding it before the
  // quit gives the later check for its absence a meaning.
  const fs::path icons = root_ / "runtime" / ("shell-tray-" + std::to_string(tavo_->pid()));
  EXPECT_TRUE(fs::is_directory(icons)) << "the icon is not where it is looked for";
  ASSERT_TRUE(HOST->click_label("tavo", "Quit Tavo").ok());
  auto ended = tavo_->wait_for(20s);
  ASSERT_TRUE(ended.has_value()) << "\"Quit Tavo\" did not end tavo";
  EXPECT_FALSE(ended->signalled);
  EXPECT_EQ(ended->code, 0);
  EXPECT_TRUE(HOST->wait_gone("tavo").ok()) << "the tray item outlived tavo";
  EXPECT_FALSE(fs::exists(icons)) << "the tray's icon folder outlived tavo";
}

// The confirmation holds the main thread: a tray entry chosen meanwhile acts
// only once the question is answered.
TEST_F(TavoTray, EntriesChosenDuringAConfirmationWaitForIt) {
  start_tavo({"--hidden"});
  ASSERT_TRUE(HOST->wait_item("tavo", 30s).ok()) << "no tray item";
  auto second = launch({"tavo://chat?id=1"});
  ASSERT_TRUE(second.ok()) << second.error().message;
  auto handed_over = second->wait_for(20s);
  ASSERT_TRUE(handed_over.has_value()) << "the second start did not end";
  std::string confirmation;
  // Each poll stores the window id it found, so success leaves the open confirmation's id for the
  // key press below. The escaped question mark matches a literal one; unescaped it would only make
  // the "k" optional.
  ASSERT_TRUE(eventually([&] { return !(confirmation = visible_window("Open Tavo link\\?")).empty(); }))
      << "no confirmation";

  ASSERT_TRUE(HOST->click_label("tavo", "Restart in safe mode\u2026").ok());
  // Something that must not happen cannot be polled for, so a fixed wait gives an entry that acts
  // too early the time to show its window.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(visible_window("Safe mode").empty()) << "the tray acted while the confirmation was open";

  // The key goes to whichever window is active, so the confirmation is activated first and --sync
  // waits until that has happened.
  sh("xdotool windowactivate --sync " + confirmation + " key --clearmodifiers Escape");
  EXPECT_TRUE(eventually([&] { return visible_window("Open Tavo link\\?").empty(); })) << "Escape did not decline";
  EXPECT_TRUE(eventually([&] { return !visible_window("Safe mode").empty(); }))
      << "the held tray entry never ran after the answer";
}

}  // namespace
