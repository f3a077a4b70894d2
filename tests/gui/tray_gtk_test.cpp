// The GTK backend's tray as a desktop panel sees it: over the StatusNotifier
// and menu protocols, read and clicked through the test host on a private bus.
// The program side runs the real event loop; the test drives it from another
// thread, as the update code relabels the tray from its own threads.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/window-shell/app.hpp"
#include "platform/window-shell/gtk/gtk_backend.hpp"
#include "tests/gui/tray_host.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using tray_test::MenuEntry;
using tray_test::TrayHost;

constexpr const char* TRAY = "tray-test";

// One line per entry, the way a person reads the menu.
std::vector<std::string> read_as_text(const std::vector<MenuEntry>& menu) {
  // A checked "Start at login" becomes "[x] Start at login" and a disabled "Later" becomes "Later
  // (disabled)", so one comparison covers order, label, mark and state.
  std::vector<std::string> lines;
  for (const MenuEntry& e : menu) {
    std::string line = e.type == "separator" ? "---" : e.label;
    // A state other than 0 or 1 shows as "[?]", so an undefined mark cannot pass for an unchecked
    // one.
    if (e.toggle_type == "checkmark") line = (e.toggle_state == 1 ? "[x] " : e.toggle_state == 0 ? "[ ] " : "[?] ") + line;
    else if (!e.toggle_type.empty()) line = "(" + e.toggle_type + ") " + line;
    if (!e.enabled) line += " (disabled)";
    if (!e.visible) line += " (hidden)";
    lines.push_back(line);
  }
  return lines;
}

// What the program's menu handler saw.
struct Clicks {
  // Guards the items and the flag: the menu handler adds to them while the driving thread waits
  // and reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> items;
  // Can only turn from true to false, so a single call off the main thread stays visible after
  // later good ones.
  bool all_on_main = true;

  void add(App& app, const std::string& item) {
    std::lock_guard lock(mutex);
    items.push_back(item);
    all_on_main = all_on_main && app.is_main_thread();
    changed.notify_all();
  }
  // Counts all clicks since the start of the test, not new ones: after a wait for 4, the next
  // click is awaited with 5. Clicks that came before the call count too, and false means that 10
  // seconds passed without enough.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return items.size() >= n; });
  }
};

class TrayGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = TrayHost::start();
    ASSERT_TRUE(started.ok()) << started.error().message;
    HOST = std::move(started.value()).release();
  }
  static void TearDownTestSuite() {
    delete HOST;
    HOST = nullptr;
  }

  static TrayOptions options() {
    TrayOptions o;
    o.id = TRAY;
    o.tooltip = "Sample — ready";
    o.icon_width = o.icon_height = 16;
    o.icon_rgba.assign(16 * 16 * 4, 0);
    // Four bytes per pixel, 16 * 16 * 4 = 1024 in all: setting the first and fourth of each group
    // gives opaque red.
    for (std::size_t i = 0; i < o.icon_rgba.size(); i += 4) o.icon_rgba[i] = o.icon_rgba[i + 3] = 255;
    // The values after the label are read back by the tests: "login" with true, true shows as "[x]
    // Start at login", "pause" with true, false as "[ ] Pause agents", and "later" as disabled
    // with no mark. The "-" entry comes back as a separator.
    o.menu = {{"open", "Open Sample"},
              {"ask", "Quick ask…"},
              {"-", ""},
              {"login", "Start at login", true, true},
              {"pause", "Pause agents", true, false},
              {"later", "Later", false, false, false}};
    return o;
  }

  // Runs the program's event loop on this thread with the tray built in its
  // setup routine, and `drive` on another thread; the loop ends after it.
  void run(const std::function<void(App&)>& on_menu_item, const std::function<void(App&)>& drive) {
    // Declared outside the setup routine, which starts it, so that it outlives that routine and
    // can be joined once the loop has ended.
    std::thread driver;
    auto built = Builder(make_gtk_backend())
                     .setup([&](App& app) -> os::Status {
                       TrayOptions o = options();
                       o.on_menu_item = [&](App& a, const std::string& item) {
                         // The click is recorded before the test's own reaction runs, so a thread
                         // woken by the count may be ahead of the reaction to that last click.
                         clicks_.add(a, item);
                         on_menu_item(a);
                       };
                       // The tray is made before the driver starts. If that fails, setup returns
                       // the error and no thread is left to join.
                       if (auto made = app.tray().create(std::move(o)); !made) return made;
                       // Both references stay valid because run() joins the thread before it
                       // returns.
                       driver = std::thread([&app, &drive] {
                         drive(app);
                         // An assertion that fails inside `drive` leaves only that function, so
                         // the exit is still posted and the loop cannot run on for ever.
                         app.post_to_main([&app] { app.exit(0); });
                       });
                       return {};
                     })
                     .build(AppConfig{{"Sample", "1.0.0", "org.example.sample"}}, {"program"});
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built.value()->run([](App&, const RunEvent&) {}), 0);
    // Joining has to wait until the loop has ended: the driver waits for answers that the running
    // loop must give.
    if (driver.joinable()) driver.join();
  }

  static TrayHost* HOST;
  Clicks clicks_;
};

TrayHost* TrayGtk::HOST = nullptr;

TEST_F(TrayGtk, MenuTooltipAndIconReadBackAndFollowChangesFromAnotherThread) {
  run([](App&) {},
      [&](App& app) {
        ASSERT_TRUE(HOST->wait_item(TRAY).ok());
        auto props = HOST->properties(TRAY);
        ASSERT_TRUE(props.ok()) << props.error().message;
        EXPECT_EQ(props.value()["Id"], TRAY);
        EXPECT_EQ(props.value()["Status"], "Active");
        EXPECT_EQ(props.value()["Title"], "Sample — ready");
        EXPECT_EQ(props.value()["IconAccessibleDesc"], "Sample — ready");
        // A property that is absent counts as an empty string; with both absent the path is
        // "/.png" and the file check fails instead of the lookup.
        const std::filesystem::path icon = props.value().value("IconThemePath", std::string()) + "/" +
                                           props.value().value("IconName", std::string()) + ".png";
        EXPECT_TRUE(std::filesystem::is_regular_file(icon)) << icon;

        auto menu = HOST->menu(TRAY);
        ASSERT_TRUE(menu.ok()) << menu.error().message;
        EXPECT_EQ(read_as_text(menu.value()),
                  (std::vector<std::string>{"Open Sample", "Quick ask…", "---", "[x] Start at login",
                                            "[ ] Pause agents", "Later (disabled)"}));

        // Kept handles and the tooltip, used from this thread.
        auto ask = app.tray().item(TRAY, "ask");
        auto login = app.tray().item(TRAY, "login");
        auto pause = app.tray().item(TRAY, "pause");
        auto later = app.tray().item(TRAY, "later");
        ASSERT_TRUE(ask && login && pause && later);
        // These calls come from the driving thread on purpose, while the event loop runs on the
        // other one.
        ask->set_label("Restart to update (Sample 2.0)");
        login->set_checked(false);
        pause->set_checked(true);
        later->set_enabled(true);
        app.tray().set_tooltip(TRAY, "Sample — update 2.0 ready");

        // The changes reach the host some time after the calls, so the menu is awaited until all
        // four show together. The title is then read once with no wait of its own, so the tooltip
        // must have arrived by then too.
        auto changed = HOST->wait_menu(TRAY, [](const std::vector<MenuEntry>& m) {
          return read_as_text(m) == std::vector<std::string>{"Open Sample", "Restart to update (Sample 2.0)", "---",
                                                             "[ ] Start at login", "[x] Pause agents", "Later"};
        });
        EXPECT_TRUE(changed.ok()) << changed.error().message;
        props = HOST->properties(TRAY);
        ASSERT_TRUE(props.ok()) << props.error().message;
        EXPECT_EQ(props.value()["Title"], "Sample — update 2.0 ready");
        EXPECT_EQ(props.value()["IconAccessibleDesc"], "Sample — update 2.0 ready");
      });
}

TEST_F(TrayGtk, ClicksReachTheProgramWhichOwnsTheCheckMarksAndRemovalUnregisters) {
  // Lives outside the run so that the path can still be checked after the tray and the loop are
  // gone.
  std::filesystem::path icon;
  // "login" follows an answer the program holds (a service that keeps
  // saying no); "pause" is left alone by the program.
  run([](App& app) {
        // Runs after every click, not just the one on "login", and on the thread that delivers the
        // click.
        auto login = app.tray().item(TRAY, "login");
        if (login) login->set_checked(false);
      },
      [&](App& app) {
        ASSERT_TRUE(HOST->wait_item(TRAY).ok());
        auto props = HOST->properties(TRAY);
        ASSERT_TRUE(props.ok()) << props.error().message;
        icon = props.value().value("IconThemePath", std::string()) + "/" +
               props.value().value("IconName", std::string()) + ".png";

        // The click order differs from the menu order, so the ids compared below show that reports
        // follow the clicks.
        for (const char* label : {"Open Sample", "Start at login", "Pause agents", "Quick ask…"}) {
          auto clicked = HOST->click_label(TRAY, label);
          ASSERT_TRUE(clicked.ok()) << label << ": " << clicked.error().message;
        }
        ASSERT_TRUE(clicks_.wait_for_count(4));
        {
          std::lock_guard lock(clicks_.mutex);
          EXPECT_EQ(clicks_.items, (std::vector<std::string>{"open", "login", "pause", "ask"}));
          EXPECT_TRUE(clicks_.all_on_main);
        }
        // The clicks were handled before "ask" was reported, so the marks
        // read now are final.
        auto menu = HOST->menu(TRAY);
        ASSERT_TRUE(menu.ok()) << menu.error().message;
        // "login" began checked and is now off, as the program set it. "pause" was clicked too but
        // is still off: a click alone does not flip a mark.
        EXPECT_EQ(read_as_text(menu.value()),
                  (std::vector<std::string>{"Open Sample", "Quick ask…", "---", "[ ] Start at login",
                                            "[ ] Pause agents", "Later (disabled)"}));

        // A disabled entry reports nothing.
        ASSERT_TRUE(HOST->click_label(TRAY, "Later").ok());
        // Serves as a marker: had "Later" reported anything, it would stand before this second
        // "open" in the list, so no fixed wait is needed to show its silence.
        ASSERT_TRUE(HOST->click_label(TRAY, "Open Sample").ok());
        ASSERT_TRUE(clicks_.wait_for_count(5));
        {
          std::lock_guard lock(clicks_.mutex);
          EXPECT_EQ(clicks_.items, (std::vector<std::string>{"open", "login", "pause", "ask", "open"}));
        }

        app.tray().remove(TRAY);
        auto gone = HOST->wait_gone(TRAY);
        EXPECT_TRUE(gone.ok()) << gone.error().message;
        EXPECT_FALSE(HOST->properties(TRAY).ok());
        EXPECT_FALSE(app.tray().item(TRAY, "open"));
      });
  // If the driver stopped before it read the path, the check below would pass for an empty one, so
  // this rules that out.
  EXPECT_FALSE(icon.empty());
  EXPECT_FALSE(std::filesystem::exists(icon)) << "the icon file outlives its tray";
}

// The host answers every malformed request with a reason, not silence.
TEST_F(TrayGtk, HostRefusesBadCommandsWithAReason) {
  // No tray is running here, only the host. "nosuch" is not registered either, so the bad menu id
  // and the bad time-out must be refused before the item is looked up, while a time-out of 0 is
  // valid and simply finds nothing.
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"menu nosuch", "no registered item has the Id nosuch"},
      {"click nosuch x", "click: bad menu id x"},
      {"wait-item nosuch -5", "wait-item: bad time-out -5"},
      {"wait-item nosuch 0", "no item with the Id nosuch registered within 0 ms"},
      {"props", "unknown command or wrong arguments: props"},
      {"frobnicate", "unknown command or wrong arguments: frobnicate"},
  };
  for (const auto& c : cases) {
    auto answer = HOST->command(c.command);
    ASSERT_FALSE(answer.ok()) << c.command;
    // Only the start of the reason is fixed; the host may add more text after it.
    EXPECT_THAT(answer.error().message, ::testing::StartsWith(c.error)) << c.command;
  }
  // A good command must still get its answer after all the refusals.
  EXPECT_TRUE(HOST->command("items").ok());
}

}  // namespace
}  // namespace shell
