// The real tavo under X: "--local" with the test backend shows the Local Mode
// app in the content surface, a second start with a link brings the window
// forward with the confirmation, answered with a click; keys on refusals and
// a very long link leave the confirmation as the user's own decision.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/test_backend_log.hpp"
#include "tests/gui/x_tools.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "tests/fixtures/instance_owner.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path TAVO = std::filesystem::path(TAVO_BINARY_DIR) / "src" / "tavo";
const std::filesystem::path BACKEND = std::filesystem::path(TAVO_BINARY_DIR) / "tests" / "fixtures" / "tavo-test-backend";

using namespace gui_tests;

// Takes a screenshot (kept in the temporary folder for a look) and counts
// the pixels of a rectangle that are black: the test page's text, which
// neither the first-run page nor the window's dark background has.
long black_pixels(const Geometry& rect, const std::filesystem::path& save_to) {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (shot == nullptr) return -1;
  gdk_pixbuf_save(shot, save_to.c_str(), "png", nullptr, nullptr);
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guint8* pixels = gdk_pixbuf_read_pixels(shot);
  long count = 0;
  for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, h); ++y) {
    for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, w); ++x) {
      const guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      if (p[0] < 4 && p[1] < 4 && p[2] < 4) ++count;
    }
  }
  g_object_unref(shot);
  return count;
}

class StartupGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display (run under xvfb-run)";
    ASSERT_TRUE(std::filesystem::exists(TAVO));
    dir_ = os::temp_dir() / ("tavo-startup-gui-" + os::random_hex(6));
    bool made = false;
    env_ = private_user_env(dir_, made);
    ASSERT_TRUE(made);
    log_ = dir_ / "backend-log.jsonl";
    env_.insert(env_.end(), {{"TAVO_LOCAL_BACKEND", BACKEND.string()}, {"TAVO_TEST_BACKEND_LOG", log_.string()}});
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  os::Child start_tavo(std::vector<std::string> args) {
    // With no Tavo of this test running, this start must become the instance.
    const bool first = !tavo::testing::instance_owner(dir_ / "run");
    auto child = os::Child::start(
        os::ProcessOptions{.program = TAVO, .args = std::move(args), .env_add = env_, .capture_stdout = false});
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return os::Child();
    if (first) {
      EXPECT_TRUE(tavo::testing::wait_for_instance_owner(child->pid(), dir_ / "run"))
          << "Tavo does not own the instance channel: its start went to another running Tavo";
    }
    return std::move(child).value();
  }

  std::vector<json> log(const std::string& kind) const { return tavo::testing::test_backend_log(log_, kind); }
  // The routes the Local Mode page reported, in order.
  std::vector<std::string> reported_hashes() const {
    std::vector<std::string> out;
    for (const auto& r : log("request"))
      if (r.value("method", "") == "POST" && r.value("path", "").starts_with("/api/test/hash"))
        out.push_back(r.value("body", ""));
    return out;
  }

  bool routed(const std::string& route) const {
    auto hashes = reported_hashes();
    return std::find(hashes.begin(), hashes.end(), route) != hashes.end();
  }

  // Tavo in Local Mode with the test backend's page loaded; its main window.
  std::string open_local_mode(os::Child& tavo) {
    tavo = start_tavo({"--local"});
    std::optional<std::string> main;
    EXPECT_TRUE(eventually([&] { return !reported_hashes().empty(); })) << "the Local Mode app did not load";
    EXPECT_TRUE(eventually([&] { return (main = find_window("Tavo")).has_value(); }));
    return main.value_or("");
  }

  // A second start handing `link` over; it must end with code 0, which is
  // checked when the returned record goes.
  struct HandOver {
    os::Child child;
    ~HandOver() {
      auto ended = child.wait_for(20s);
      EXPECT_TRUE(ended) << "the second start did not end";
      if (ended) {
        EXPECT_EQ(ended->code, 0);
      }
    }
  };
  HandOver hand_over(const std::string& link) { return HandOver{start_tavo({link})}; }

  // The confirmation of a link that `second` hands over, once it has the
  // focus; found as soon as it is, so that keys can follow at once.
  std::optional<std::string> focused_confirmation(std::optional<HandOver>& second, const std::string& link) {
    second.emplace(start_tavo({link}));
    auto dialog = next_confirmation();
    EXPECT_TRUE(dialog) << "no confirmation";
    if (dialog) {
      EXPECT_TRUE(eventually([&] { return active_window() == *dialog; }, 5s)) << "it took no focus";
    }
    return dialog;
  }

  // The confirmation on screen that is not `shown_before`; polled quickly,
  // so that keys can follow its appearance at once.
  static std::optional<std::string> next_confirmation(const std::string& shown_before = "",
                                                      std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& id : find_windows("Open Tavo link\\?"))
        if (id != shown_before) return id;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Escape on the confirmation; true once it has gone.
  static bool decline(const std::string& dialog) {
    xdotool({"windowactivate", "--sync", dialog, "key", "--clearmodifiers", "Escape"});
    return eventually([&] {
      auto open = find_windows("Open Tavo link\\?");
      return std::find(open.begin(), open.end(), dialog) == open.end();
    }, 5s);
  }

  // A click on Continue, on the left of the dialog's bottom row.
  static void click_continue(const std::string& dialog) {
    auto d = geometry(dialog);
    xdotool({"mousemove", "--window", dialog, std::to_string(d.width / 4), std::to_string(d.height - 16), "click",
             "1"});
  }

  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::vector<std::pair<std::string, std::string>> env_;
};

TEST_F(StartupGui, LocalModeAppAndALinkFromASecondStart) {
  os::Child first = start_tavo({"--local"});
  ASSERT_TRUE(first.valid());
  // The page of the test backend has loaded and run its script.
  ASSERT_TRUE(eventually([&] { return !reported_hashes().empty(); })) << "the Local Mode app did not load";
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = find_window("Tavo")).has_value(); }));
  auto g = geometry(*main);
  ASSERT_GE(g.height, 200);

  // The content surface, below the 36-pixel title bar, shows the backend's
  // page with its black heading at the top left.
  const auto shot = std::filesystem::temp_directory_path() / "tavo-startup-local-mode.png";
  long heading = 0;
  EXPECT_TRUE(eventually([&] { return (heading = black_pixels({g.x, g.y + 36, 500, 60}, shot)) > 300; }, 10s))
      << heading << " black pixels under the title bar (see " << shot << ")";

  // A second start hands its link over and ends; the first brings its window
  // forward and asks.
  xdotool({"windowminimize", "--sync", *main});
  os::Child second = start_tavo({"tavo://chat?id=42"});
  auto ended = second.wait_for(20s);
  ASSERT_TRUE(ended) << "the second start did not end";
  EXPECT_EQ(ended->code, 0);

  std::optional<std::string> dialog;
  ASSERT_TRUE(eventually([&] { return (dialog = find_window("Open Tavo link\\?")).has_value(); }))
      << "no confirmation dialog";
  EXPECT_TRUE(find_window("Tavo")) << "the main window was not brought back";
  EXPECT_TRUE(reported_hashes().size() == 1) << "routed before the answer";

  // Enter in the main window is not meant for the question.
  xdotool({"windowactivate", "--sync", *main, "key", "--clearmodifiers", "Return"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(find_window("Open Tavo link\\?"), dialog) << "Enter in the main window answered the confirmation";

  // The two buttons share the dialog's bottom row, Continue on the left; it
  // answers once the dialog has had the focus for a second.
  (void)black_pixels({}, std::filesystem::temp_directory_path() / "tavo-startup-dialog.png");
  xdotool({"windowactivate", "--sync", *dialog});
  ASSERT_TRUE(focused_for(*dialog, 1300ms)) << "the confirmation did not keep the focus";
  click_continue(*dialog);

  ASSERT_TRUE(eventually([&] {
    auto hashes = reported_hashes();
    return !hashes.empty() && hashes.back() == "#/c/42";
  })) << "the route did not reach the page";

  // Closing the last window ends Tavo and its backend.
  xdotool({"windowclose", *main});
  auto done = first.wait_for(20s);
  ASSERT_TRUE(done) << "tavo did not end";
  EXPECT_EQ(done->code, 0);
  for (const auto& s : log("start")) EXPECT_FALSE(os::process_exists(s.at("pid").get<std::int64_t>()));
}

// Refusals beside a confirmation take their own keys: Enter, Space or
// keypad Enter there dismiss the refusal and never answer the question, and
// Enter on the question itself presses the focused "Cancel".
TEST_F(StartupGui, KeysOnRefusalsBesideAConfirmationNeverAnswerIt) {
  os::Child tavo = start_tavo({"--hidden", "tavo://sync?x=1", "tavo://a", "tavo://b", "tavo://pair?code=AB-12"});
  ASSERT_TRUE(tavo.valid());
  std::vector<std::string> refusals;
  std::optional<std::string> confirmation;
  ASSERT_TRUE(eventually([&] {
    refusals = find_windows("Tavo link refused");
    confirmation = find_window("Open Tavo link\\?");
    return refusals.size() == 3 && confirmation;
  })) << refusals.size() << " refusals, " << (confirmation ? "a" : "no") << " confirmation";

  const char* keys[] = {"Return", "space", "KP_Enter"};
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    xdotool({"windowactivate", "--sync", refusals[i], "key", "--clearmodifiers", keys[i]});
    EXPECT_TRUE(eventually([&] {
      auto open = find_windows("Tavo link refused");
      return std::find(open.begin(), open.end(), refusals[i]) == open.end();
    }, 5s)) << "the refusal did not take its key";
    EXPECT_EQ(find_window("Open Tavo link\\?"), confirmation) << "a key on a refusal answered the confirmation";
    EXPECT_FALSE(find_window("Tavo")) << "a key on a refusal accepted the link";
  }

  xdotool({"windowactivate", "--sync", *confirmation, "key", "--clearmodifiers", "Return"});
  EXPECT_TRUE(eventually([&] { return !find_window("Open Tavo link\\?"); }, 5s)) << "Enter did not decline";
  std::this_thread::sleep_for(1s);  // an acceptance would show the window by now
  EXPECT_FALSE(find_window("Tavo")) << "Enter on the confirmation accepted the link";
}

// A path of 20,000 characters wraps inside the confirmation, whose buttons
// stay on screen and answer a click.
TEST_F(StartupGui, ALongPathLeavesTheConfirmationsButtonsOnScreen) {
  const std::string path = std::string(20000, 'a') + ".tavo-workflow";
  os::Child tavo = start_tavo({"--hidden", "tavo://import?path=" + path});
  ASSERT_TRUE(tavo.valid());
  std::optional<std::string> dialog;
  ASSERT_TRUE(eventually([&] { return (dialog = find_window("Open Tavo link\\?")).has_value(); }))
      << "no confirmation";
  GdkWindow* root = gdk_get_default_root_window();
  const int screen_w = gdk_window_get_width(root), screen_h = gdk_window_get_height(root);
  Geometry d;
  // The window manager places the dialog once it is mapped.
  EXPECT_TRUE(eventually([&] {
    d = geometry(*dialog);
    return d.width > 0 && d.x >= 0 && d.y >= 0 && d.x + d.width <= screen_w && d.y + d.height <= screen_h;
  }, 5s)) << d.width << "x" << d.height << "+" << d.x << "+" << d.y << " on a " << screen_w << "x" << screen_h
          << " screen";
  (void)black_pixels({}, std::filesystem::temp_directory_path() / "tavo-long-path-dialog.png");

  xdotool({"windowactivate", "--sync", *dialog});
  ASSERT_TRUE(focused_for(*dialog, 1300ms)) << "the confirmation did not keep the focus";
  click_continue(*dialog);
  EXPECT_TRUE(eventually([&] { return find_window("Tavo").has_value(); }, 10s)) << "Continue was out of reach";
}

// Typing meant for the main window as the confirmation appears (a website
// chooses that moment) never consents: not keys pressed as it shows, nor keys
// held since before it or during its first second and followed by Enter once
// Continue works. Each case is declined in the end, so the next can follow.
TEST_F(StartupGui, StrayKeysNeverConsent) {
  os::Child tavo;
  const std::string main = open_local_mode(tavo);
  ASSERT_FALSE(main.empty());
  struct Case {
    const char* name;
    std::vector<std::string> before;  // xdotool words into the main window, before the link arrives
    std::vector<std::string> shown;   // as soon as the confirmation has the focus
    bool wait_out_the_delay;          // then the delay passes with the keys still held
    std::vector<std::string> after;
  } cases[] = {
      {"hi, Left, Return as it appears", {}, {"key", "h", "i", "Left", "Return"}, false, {}},
      {"Left and keypad Enter as it appears", {}, {"key", "Left", "KP_Enter"}, false, {}},
      {"Left held since before, keypad Enter after the delay", {"keydown", "Left"}, {}, true,
       {"key", "KP_Enter", "keyup", "Left"}},
      {"Left pressed as it appears and held, keypad Enter after the delay", {}, {"keydown", "Left"}, true,
       {"key", "KP_Enter", "keyup", "Left"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "stray" + std::to_string(++n);
    xdotool({"windowactivate", "--sync", main});
    if (!c.before.empty()) xdotool(c.before);
    std::optional<HandOver> second;
    auto dialog = focused_confirmation(second, "tavo://chat?id=" + id);
    ASSERT_TRUE(dialog);
    if (!c.shown.empty()) xdotool(c.shown);
    if (c.wait_out_the_delay) std::this_thread::sleep_for(1500ms);
    if (!c.after.empty()) xdotool(c.after);
    std::this_thread::sleep_for(1500ms);  // an acceptance reaches the page by now
    EXPECT_FALSE(routed("#/c/" + id)) << "the keys consented";
    if (!find_windows("Open Tavo link\\?").empty()) {
      EXPECT_TRUE(decline(*dialog));
    }
    xdotool({"keyup", "Left"});
  }
  EXPECT_TRUE(eventually([] { return find_windows("Open Tavo link\\?").empty(); }, 5s));
}

// A click on Continue right away does nothing; once the confirmation has had
// the focus for a second, the same click consents.
TEST_F(StartupGui, ContinueTakesADeliberateClickAfterTheDelay) {
  os::Child tavo;
  ASSERT_FALSE(open_local_mode(tavo).empty());
  std::optional<HandOver> second;
  auto dialog = focused_confirmation(second, "tavo://chat?id=clicked");
  ASSERT_TRUE(dialog);
  click_continue(*dialog);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(routed("#/c/clicked")) << "a click within the first second consented";
  ASSERT_EQ(find_window("Open Tavo link\\?"), dialog) << "the early click closed the confirmation";

  ASSERT_TRUE(focused_for(*dialog, 1300ms)) << "the confirmation did not keep the focus";
  click_continue(*dialog);
  EXPECT_TRUE(eventually([&] { return routed("#/c/clicked"); }, 10s)) << "the deliberate click did not consent";
}

// While one confirmation waits, a hundred second starts each hand their link
// over and end at once with code 0; then each link is asked about, one
// confirmation at a time, and no link twice.
TEST_F(StartupGui, AHundredSecondStartsDuringAConfirmationAreEachAskedOnce) {
  os::Child tavo;
  ASSERT_FALSE(open_local_mode(tavo).empty());
  auto second = hand_over("tavo://chat?id=first");
  auto first = next_confirmation();
  ASSERT_TRUE(first) << "no confirmation";

  constexpr int STARTS = 100;
  struct Start {
    os::Child child;
    std::chrono::steady_clock::time_point began;
    std::optional<os::ExitStatus> status;
    std::chrono::milliseconds took{};
  };
  std::vector<Start> starts(STARTS);
  for (int i = 0; i < STARTS; ++i) {
    starts[i].began = std::chrono::steady_clock::now();
    starts[i].child = start_tavo({"tavo://chat?id=burst" + std::to_string(i)});
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int left = STARTS; left > 0 && std::chrono::steady_clock::now() < deadline;) {
    for (auto& s : starts) {
      if (s.status || !s.child.valid()) continue;
      if ((s.status = s.child.try_wait())) {
        s.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.began);
        --left;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  int ok = 0;
  std::chrono::milliseconds slowest{};
  for (auto& s : starts) {
    if (!s.status) continue;
    if (s.status->code == 0 && !s.status->signalled && s.took <= 2s) ++ok;
    slowest = std::max(slowest, s.took);
  }
  EXPECT_EQ(ok, STARTS) << "second starts that ended with code 0 within 2 s; the slowest took " << slowest.count()
                        << " ms";

  // The waiting confirmation first, then one per start, each declined.
  int asked = 0;
  std::string shown = *first;
  for (auto dialog = first; dialog; dialog = next_confirmation(shown, 5s)) {
    EXPECT_LE(find_windows("Open Tavo link\\?").size(), 1u) << "two confirmations at once";
    ++asked;
    shown = *dialog;
    if (!decline(*dialog)) {
      ADD_FAILURE() << "confirmation " << asked << " did not close";
      break;
    }
  }
  EXPECT_EQ(asked, STARTS + 1) << "confirmations shown";
  for (int i = 0; i < STARTS; ++i) EXPECT_FALSE(routed("#/c/burst" + std::to_string(i)));
}

}  // namespace
