// Local Mode's windows as a person sees them: the overlay strip above the
// main window, and a preview window showing the test backend's page.
// Screenshots are kept in the temporary folder to look at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/random.hpp"
#include "platform/window-shell/gtk/gtk_backend.hpp"
#include "src/local/local_mode.hpp"
#include "src/local/local_windows.hpp"

namespace localwin_gui {
// Builds an App on the GTK backend, with these pages as its content, and judges its windows by the
// pixels of real screenshots. The test thread runs the app's loop while a driver thread plays the
// scenario, reaching window state through on_main. The fixture steers the backend by rewriting a
// script file and learns what the backend received from its log file. screen_shows ties the two
// together: it captures the root window again and again until a colour check on a Shot passes.
extern const shell::PageTable PAGE_STORE;
}

namespace tavo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Rect {
  int x, y, w, h;
};

// Owns one reference to a screenshot and drops it when destroyed. The pointer stays null until a
// capture succeeds, and share may only be called once it is set.
struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  // Share of the rectangle's pixels that match.
  double share(Rect r, const std::function<bool(const guint8*)>& match) const {
    // Rows can be padded, so the offset of a pixel is y times the stride plus x times the channel
    // count, not a multiple of the width. The rectangle is not clipped here and has to lie inside
    // the picture.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    long hits = 0, all = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) {
        ++all;
        if (match(pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels)) ++hits;
      }
    }
    // An empty rectangle gives 0, which no "more than" check accepts.
    return all ? static_cast<double>(hits) / static_cast<double>(all) : 0;
  }
};

// Each channel may be off by at most 11. For main_grey's red of 40 that means 29 to 51 passes,
// which leaves room for small rendering differences.
bool near(const guint8* p, int r, int g, int b) {
  return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12;
}
bool overlay_red(const guint8* p) { return near(p, 0xb9, 0x1c, 0x1c); }
bool white(const guint8* p) { return p[0] > 245 && p[1] > 245 && p[2] > 245; }
// The main window's grey (40, 44, 52) also counts as dark, so a dark share proves text only
// together with a large white share.
bool dark(const guint8* p) { return p[0] < 80 && p[1] < 80 && p[2] < 80; }
bool main_grey(const guint8* p) { return near(p, 40, 44, 52); }

class LocalWindowsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(os::get_env("DISPLAY")) << "no X display (run under xvfb-run)";
    dir_ = os::temp_dir() / ("tavo-localwin-gui-" + os::random_hex(6));
    ASSERT_TRUE(os::create_directories(dir_));
    // Lies outside dir_, so the pictures survive TearDown. The name is fixed, so a later run
    // replaces them.
    shots_ = os::temp_dir() / "tavo-localwin-gui-shots";
    ASSERT_TRUE(os::create_directories(shots_));
    script_ = dir_ / "script.json";
    ASSERT_TRUE(os::write_file_atomic(script_, "{}"));
    log_ = dir_ / "backend-log.jsonl";
    // These are set for the whole process, before the test starts the backend. The config and data
    // homes point into dir_, which keeps the run away from the user's own files.
    os::set_env("TAVO_LOCAL_BACKEND", (std::filesystem::path(TAVO_BINARY_DIR) / "tests/fixtures/tavo-test-backend").string());
    os::set_env("TAVO_TEST_BACKEND_SCRIPT", script_.string());
    os::set_env("TAVO_TEST_BACKEND_LOG", log_.string());
    os::set_env("XDG_CONFIG_HOME", (dir_ / "config").string());
    os::set_env("XDG_DATA_HOME", (dir_ / "share").string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void answer(const std::string& route, const json& body) {
    // Routes add up in answers_ and the whole set is written each time, so scripting the preview
    // list keeps the overlay's answer in place. The atomic write means a reader does not meet half
    // a script.
    answers_[route] = {{"status", 200}, {"json", body}};
    ASSERT_TRUE(os::write_file_atomic(script_, answers_.dump()));
  }

  // Reads the log afresh on each call, one JSON object a line. The path matches by prefix, so a
  // query string after it does not matter.
  bool backend_logged(const std::string& method, const std::string& path) const {
    auto text = os::read_file(log_);
    if (!text) return false;
    std::size_t pos = 0;
    while (pos < text->size()) {
      auto end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      // Parsing without exceptions turns a line still being written into a discarded value, which
      // is_object then passes over. A later poll sees it whole.
      auto entry = json::parse(text->substr(pos, end - pos), nullptr, false);
      if (entry.is_object() && entry.value("method", "") == method && entry.value("path", "").rfind(path, 0) == 0) {
        return true;
      }
      pos = end + 1;
    }
    return false;
  }

  std::filesystem::path dir_, shots_, script_, log_;
  json answers_ = json::object();
};

// Runs on the main thread of the App.
template <class F>
auto on_main(shell::App& app, F f) {
  // get() blocks until the main loop has run f, so this belongs on the driver thread. Called on
  // the main thread it could wait for itself.
  return app.post_to_main(std::move(f)).get();
}

// Takes screenshots until `check` passes or the time is up; keeps the last one.
bool screen_shows(shell::App& app, const std::filesystem::path& file, const std::function<bool(const Shot&)>& check) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    // A new Shot each round releases the previous picture. It is filled on the main thread, where
    // GDK has to be used, and read here only after on_main has returned.
    auto shot = std::make_shared<Shot>();
    on_main(app, [shot] {
      GdkWindow* root = gdk_get_default_root_window();
      shot->pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    });
    // The check comes before the deadline test, so at least one picture is judged, and one taken
    // just past the deadline can still pass. A failed capture counts as not shown.
    bool ok = shot->pixbuf && check(*shot);
    if (ok || std::chrono::steady_clock::now() > deadline) {
      if (shot->pixbuf) gdk_pixbuf_save(shot->pixbuf, file.c_str(), "png", nullptr, nullptr);
      std::cerr << "screenshot: " << file.string() << "\n";
      return ok;
    }
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(LocalWindowsGuiTest, OverlayOverTheMainWindowAndAPreviewOfTheBackendsPage) {
  shell::AppConfig config;
  config.identity = {"Tavo", "18.0.0", "net.example.tavo-gui-test"};
  config.csp = {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
  config.pages = localwin_gui::PAGE_STORE;
  auto built = shell::Builder(shell::make_gtk_backend())
                   .setup([](shell::App& app) -> os::Status {
                     shell::WindowOptions options;
                     options.label = "main";
                     options.title = "Tavo";
                     options.inner_size = {1000, 500};
                     // With no frame and its top at 0, the window covers x 300 to 1300 and y 0 to
                     // 500 with plain background. Both sampled rectangles rely on that.
                     options.position = shell::LogicalPoint{300, 0};
                     options.decorations = false;
                     options.background = shell::Rgba{40, 44, 52, 255};
                     auto window = app.create_window(options);
                     if (!window) return window.error();
                     return {};
                   })
                   .build(config, {"tavo"});
  ASSERT_TRUE(built) << built.error().message;
  std::unique_ptr<shell::App> app = std::move(built).value();

  auto state = std::make_shared<LocalModeState>();
  state->context.folders = os::AppFolders{dir_ / "data", dir_ / "roaming", dir_ / "resources"};
  PortCell port;
  state->local_port = &port;
  LocalWindowsOptions options;
  options.timings.overlay_interval = 200ms;
  options.timings.preview_interval = 200ms;
  install_local_windows(*app, *state, options);

  // run() occupies the main thread until exit is called, so the scenario needs a thread of its
  // own.
  std::thread driver([&] {
    // A failed ASSERT returns from the lambda early. The destructor still ends the loop on that
    // path; without it run() would not return and the test would hang.
    struct ExitAtEnd {
      shell::App& app;
      ~ExitAtEnd() { app.exit(0); }
    } exit_at_end{*app};

    auto url = on_main(*app, [&] { return start_local(*state); });
    ASSERT_TRUE(url) << url.error().message;
    auto monitor = on_main(*app, [&] { return shell_primary_monitor(*app); });
    ASSERT_TRUE(monitor);
    const int x = static_cast<int>(overlay_x(monitor));

    // The strip sits centred at the top, over the main window's grey.
    answer("GET /api/operator/desktop/overlay", {{"show", true}});
    // Stays 4 pixels inside a 460 by 44 area at y 8, so edges do not count: 452 by 36 is 16272
    // pixels, of which over 60% must be red and over 3% white, for the lettering.
    Rect strip{x + 4, 8 + 4, 460 - 8, 44 - 8};
    Rect beside{300 + 10, 80, 200, 100};
    EXPECT_TRUE(screen_shows(*app, shots_ / "overlay-over-main.png", [&](const Shot& shot) {
      return shot.share(strip, overlay_red) > 0.6 && shot.share(strip, white) > 0.03 &&
             shot.share(beside, main_grey) > 0.95;
    })) << "the red strip did not appear above the main window";
    // An unknown focus state counts as focused, so the check fails instead of passing unproven.
    auto on_top = on_main(*app, [&] { return app->window("overlay")->is_focused().value_or(true); });
    EXPECT_FALSE(on_top) << "the overlay took the focus";

    // A preview of the backend's own page: its script reports in, and it draws.
    std::uint16_t backend_port = *port.get();
    std::string id = "0123456789abcdef0123456789abcdef";
    std::string page = *url;
    answer("GET /api/workspaces/preview/windows",
           {{"windows", json::array({{{"id", id}, {"port", backend_port}, {"url", page}}})}});
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!backend_logged("POST", "/api/test/hash") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(backend_logged("POST", "/api/test/hash")) << "the preview's page did not run";
    auto geometry = on_main(*app, [&] {
      auto w = app->window("preview-" + id);
      std::optional<std::pair<shell::PhysicalPosition, shell::PhysicalSize>> out;
      if (w && w->outer_position() && w->inner_size()) out.emplace(*w->outer_position(), *w->inner_size());
      return out;
    });
    ASSERT_TRUE(geometry);
    auto title = on_main(*app, [&] { return app->window("preview-" + id)->title().value_or(""); });
    EXPECT_EQ(title, "Tavo preview \u00B7 127.0.0.1:" + std::to_string(backend_port));
    // The lower part of the page, below the overlay's reach: white with dark text.
    auto [pos, size] = *geometry;
    // Starts at y 90 or lower, clear of the strip's area, which ends at 8 + 44 = 52. Of its 120000
    // pixels more than 240 must be dark, enough to tell text from a blank page.
    Rect body{std::max(pos.x, 0) + 20, std::max(pos.y, 0) + 90, 600, 200};
    EXPECT_TRUE(screen_shows(*app, shots_ / "preview-page.png", [&](const Shot& shot) {
      return shot.share(body, white) > 0.7 && shot.share(body, dark) > 0.002;
    })) << "the preview window does not show the page";
    EXPECT_EQ(size.width, 1100u);
  });
  app->run({});
  driver.join();
  // The app was handed references to the state, and the state points at port, so they go in that
  // order while port is still in scope.
  app.reset();
  state.reset();
}

}  // namespace
}  // namespace tavo
