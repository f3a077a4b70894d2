// The window-state file: round trip through a real file, damaged files give
// no saved state, the debounced writer, and windows moved back on screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/os/files.hpp"
#include "platform/window-shell/services/window_state.hpp"
#include "tests/integration/services_support.hpp"

namespace {

using services_test::TempHome;
using shell::SavedWindow;
using shell::WindowStateStore;
using shell::WorkArea;

bool same(const SavedWindow& a, const SavedWindow& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.maximized == b.maximized &&
         a.fullscreen == b.fullscreen && a.visible == b.visible;
}

class WindowState : public TempHome {
 protected:
  std::filesystem::path file() const { return root_ / "config" / "org.example.app" / ".window-state.json"; }
};

TEST_F(WindowState, RoundTripThroughTheFile) {
  // Between the two windows each flag is stored once as true and once as false, and one x is
  // negative, so a dropped flag or a lost sign makes a comparison fail.
  const SavedWindow main{-20, 40, 1280, 720, true, false, false};
  const SavedWindow preview{3000, 10, 640, 480, false, true, true};
  {
    // The inner block ends this store before the second one opens, so what reread returns can only
    // have come from the file.
    WindowStateStore store(file());
    EXPECT_FALSE(store.saved("main"));
    store.record("main", main);
    store.record("preview", preview);
    ASSERT_TRUE(store.flush());
  }
  WindowStateStore reread(file());
  ASSERT_TRUE(reread.saved("main"));
  EXPECT_TRUE(same(*reread.saved("main"), main));
  EXPECT_TRUE(same(*reread.saved("preview"), preview));
  EXPECT_FALSE(reread.saved("other"));
}

TEST_F(WindowState, DamagedFilesGiveNoSavedState) {
  const std::string good = shell::serialize_window_states({{"main", SavedWindow{1, 2, 300, 200}}});
  // The rows break the text as a whole, or a field's type, range or presence. Of the two wrapping
  // numbers, 18446744073709551615 is 2^64 - 1 and would read as -1, and 18446744073709501616 is
  // 2^64 - 50000 and would read as -50000. The last row begins with a complete good text, so it is
  // refused only if the bytes after the NUL count as well.
  const std::string cases[] = {
      "",
      good.substr(0, good.size() / 2),  // cut off mid-write by something other than us
      "[1,2]",
      "{\"main\": 5}",
      R"({"main":{"x":"1","y":2,"width":300,"height":200,"maximized":false,"fullscreen":false,"visible":true}})",
      R"({"main":{"x":1,"y":2,"width":0,"height":200,"maximized":false,"fullscreen":false,"visible":true}})",
      R"({"main":{"x":1,"y":2,"width":-300,"height":200,"maximized":false,"fullscreen":false,"visible":true}})",
      R"({"main":{"x":1,"y":2,"width":300,"height":200,"maximized":0,"fullscreen":false,"visible":true}})",
      R"({"main":{"x":1,"y":2,"width":300,"height":200}})",
      R"({"main":{"x":99999999999,"y":2,"width":300,"height":200,"maximized":false,"fullscreen":false,"visible":true}})",
      // Above 2^63 the number would wrap to a small negative one and pass for a place on screen.
      R"({"main":{"x":18446744073709551615,"y":2,"width":300,"height":200,"maximized":false,"fullscreen":false,"visible":true}})",
      R"({"main":{"x":1,"y":18446744073709501616,"width":300,"height":200,"maximized":false,"fullscreen":false,"visible":true}})",
      std::string("\xef\xbb\xbf\xff", 4),
      good + '\0' + "garbage",
  };
  for (const auto& text : cases) {
    ASSERT_TRUE(os::write_file_atomic(file(), text));
    WindowStateStore store(file());
    EXPECT_FALSE(store.saved("main")) << text;
  }
}

TEST_F(WindowState, ABadEntryDoesNotCostTheGoodOnes) {
  ASSERT_TRUE(os::write_file_atomic(
      file(), R"({"broken":{"x":1},"main":{"x":5,"y":6,"width":700,"height":500,"maximized":false,"fullscreen":false,"visible":true}})"));
  WindowStateStore store(file());
  EXPECT_FALSE(store.saved("broken"));
  ASSERT_TRUE(store.saved("main"));
  EXPECT_TRUE(same(*store.saved("main"), SavedWindow{5, 6, 700, 500}));
}

TEST_F(WindowState, ChangesReachTheFileAfterAQuietPeriodAndAtTheEnd) {
  {
    WindowStateStore store(file(), std::chrono::milliseconds(20));
    store.record("main", SavedWindow{1, 1, 400, 300});
    // The writer is on its own thread; give it a bounded while.
    for (int i = 0; i < 500 && !os::is_regular_file(file()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(os::is_regular_file(file()));
    EXPECT_TRUE(same(shell::parse_window_states(*os::read_file(file()))["main"], SavedWindow{1, 1, 400, 300}));
  }
  {
    // An hour cannot pass within the test, and the file still holds 400 by 300 from the first
    // block, so finding 500 by 400 afterwards needs a write at destruction.
    WindowStateStore store(file(), std::chrono::hours(1));
    store.record("main", SavedWindow{2, 2, 500, 400});
  }
  // The quiet period never ended: the destructor wrote it.
  EXPECT_TRUE(same(shell::parse_window_states(*os::read_file(file()))["main"], SavedWindow{2, 2, 500, 400}));
}

// Adding 1000 keeps the number at four digits for the indexes used here (0 to 599), so order by
// label and order by number agree.
std::string preview(int i) { return "preview-" + std::to_string(1000 + i); }

// A program that opens windows under ever new labels: the file keeps the
// listed windows and the most recently used others, across starts too.
TEST_F(WindowState, TheFileKeepsTheListedWindowsAndTheLastUsedOthers) {
  const shell::WindowStateBound bound{{"main"}, 32};
  {
    WindowStateStore store(file(), std::chrono::hours(1), bound);
    store.record("main", SavedWindow{1, 2, 900, 700});
    for (int i = 0; i < 300; ++i) store.record(preview(i), SavedWindow{i, i, 640, 480});
    // An old window used again counts as recent.
    store.record(preview(10), SavedWindow{10, 10, 641, 481});
    ASSERT_TRUE(store.flush());
  }
  auto saved = shell::parse_window_states(*os::read_file(file()));
  // 33 is the listed "main" plus 32 others: preview(10), which was used again last, and the 31
  // from preview(269) to preview(299). preview(268) is the first one too old.
  EXPECT_EQ(saved.size(), 33u);
  EXPECT_TRUE(saved.count("main"));
  EXPECT_TRUE(saved.count(preview(10)));
  EXPECT_TRUE(saved.count(preview(299)));
  EXPECT_TRUE(saved.count(preview(269)));
  EXPECT_FALSE(saved.count(preview(268))) << "older than the 32 last used";
  EXPECT_LT(os::read_file(file())->size(), 10000u);

  // The next start knows which of them are the oldest.
  {
    // "other" is a 33rd unlisted window, so one has to go. By label preview(10) would be the first
    // in line; it stays because its later use was read back from the file, and preview(269) goes.
    WindowStateStore store(file(), std::chrono::hours(1), bound);
    store.record("other", SavedWindow{0, 0, 300, 200});
  }
  saved = shell::parse_window_states(*os::read_file(file()));
  EXPECT_EQ(saved.size(), 33u);
  EXPECT_TRUE(saved.count("other"));
  EXPECT_TRUE(saved.count(preview(10)));
  EXPECT_FALSE(saved.count(preview(269))) << "the oldest goes first";
  EXPECT_TRUE(saved.count(preview(270)));
}

// Without a bound of its own the store keeps the 32 last used windows, and a
// large file from before the bound shrinks at the next save.
TEST_F(WindowState, AnUnboundedFileShrinksAtTheNextSave) {
  shell::SavedWindows many;
  for (int i = 0; i < 400; ++i) many[preview(i)] = SavedWindow{i, 0, 640, 480};
  many["main"] = SavedWindow{5, 5, 1000, 800};
  std::string old = shell::serialize_window_states(many);
  // Written before the last use was kept: no entry has it.
  for (std::string::size_type at; (at = old.find(",\n    \"last_used\": 0")) != std::string::npos;)
    old.erase(at, std::string(",\n    \"last_used\": 0").size());
  // The loop above depends on the serializer's exact spacing. If that changes, this stops the test
  // instead of letting it run on a file that still has the last use.
  ASSERT_EQ(old.find("last_used"), std::string::npos);
  ASSERT_TRUE(os::write_file_atomic(file(), old));
  {
    WindowStateStore store(file(), std::chrono::hours(1), shell::WindowStateBound{{"main"}, 32});
    EXPECT_TRUE(store.saved("main"));
    // Among 400 previews without a last use, this record makes preview(7) the newest. Which 31 of
    // the rest survive is left open, so only this one and "main" are checked by name.
    store.record(preview(7), SavedWindow{7, 7, 640, 480});
  }
  auto saved = shell::parse_window_states(*os::read_file(file()));
  EXPECT_EQ(saved.size(), 33u);
  EXPECT_TRUE(saved.count("main"));
  EXPECT_TRUE(saved.count(preview(7)));

  {
    // No bound is passed here, so "main" is not listed and competes by age. After 100 newer
    // windows the 32 kept ones are preview(568) to preview(599).
    WindowStateStore store(file());
    for (int i = 0; i < 100; ++i) store.record(preview(500 + i), SavedWindow{i, 0, 640, 480});
  }
  saved = shell::parse_window_states(*os::read_file(file()));
  EXPECT_EQ(saved.size(), 32u);
  EXPECT_TRUE(saved.count(preview(599)));
  EXPECT_FALSE(saved.count("main")) << "nothing is kept for good unless listed";
}

TEST(WindowStateFit, WindowsOffEveryMonitorComeBack) {
  const std::vector<WorkArea> one{{0, 0, 1600, 1000}};
  const std::vector<WorkArea> two{{0, 0, 1600, 1000}, {-1920, 0, 1920, 1080}};
  struct Case {
    const char* name;
    std::vector<WorkArea> areas;
    // A window that has to move is centred: in a 1600 by 1000 area an 800 by 600 window lands at
    // (1600 - 800) / 2 = 400 and (1000 - 600) / 2 = 200. With the area starting at y 40 and 960
    // high, y is 40 + (960 - 600) / 2 = 220. A window larger than the area is cut to it. At x 1590
    // only 10 units show and the window moves; at 1500 there are 100 and it stays.
    SavedWindow in, out;
  } cases[] = {
      {"on screen", one, {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"no monitors known", {}, {9000, 9000, 800, 600}, {9000, 9000, 800, 600}},
      {"right of the only monitor", one, {5000, 100, 800, 600}, {400, 200, 800, 600}},
      {"above the screen", one, {100, -2000, 800, 600}, {400, 200, 800, 600}},
      {"only a sliver shows", one, {1590, 100, 800, 600}, {400, 200, 800, 600}},
      {"enough of it shows", one, {1500, 100, 800, 600}, {1500, 100, 800, 600}},
      {"on the second monitor", two, {-1800, 100, 800, 600}, {-1800, 100, 800, 600}},
      {"monitor unplugged", one, {-1800, 100, 800, 600}, {400, 200, 800, 600}},
      {"larger than the monitor", one, {4000, 0, 3000, 2000}, {0, 0, 1600, 1000}},
      {"work area not at the origin", {{0, 40, 1600, 960}}, {0, -700, 800, 600}, {400, 220, 800, 600}},
  };
  for (const auto& c : cases) {
    const SavedWindow got = shell::fit_on_screen(c.in, c.areas);
    EXPECT_TRUE(same(got, c.out)) << c.name << ": " << got.x << "," << got.y << " " << got.width << "x"
                                  << got.height;
  }
}

}  // namespace
