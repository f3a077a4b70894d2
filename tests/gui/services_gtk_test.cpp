// What the window-state service needs of the GTK backend on a real display:
// the monitors' work areas and full screen as the window manager reports it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/window-shell/gtk/gtk_backend.hpp"

namespace shell {
namespace {

// Drives the GTK backend directly, without an App, through a host that ignores events and lets
// navigations through. The test runs on the main thread and turns the GLib loop itself with
// pump_until, because full screen and closing take effect only as events are handled.
struct Quiet : BackendHost {
  void on_window_event(const std::string&, const WindowEvent&) override {}
  void on_navigation(const std::string&, const NavigationRequest&, NavigationAnswer answer) override { answer(true); }
  void on_page_load(const std::string&, const PageLoadEvent&) override {}
  void on_ipc_message(const IpcMessage&, IpcReply) override {}
  EmbeddedResponse on_embedded_request(const std::string&) override { return {}; }
  void on_tray_menu_item(const std::string&, const std::string&) override {}
  void on_tray_icon_event(const std::string&, const TrayIconEvent&) override {}
  void on_last_window_closed() override {}
};

bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is still checked when no events come. The
    // short sleep happens only when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(GtkServices, WorkAreasAndFullScreen) {
  Quiet host;
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend->init(host, AppConfig{}).ok());

  // The test display is one 1600×1000 screen.
  const auto areas = backend->monitor_work_areas();
  // Has to stop the test on failure, since the lines below index the first area.
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_GE(areas[0].x, 0);
  EXPECT_GE(areas[0].y, 0);
  EXPECT_GT(areas[0].width, 800u);
  // The cast keeps the sum signed. A 30-pixel panel at the top, for example, would give y 30 and
  // height 970, which just fits 1000.
  EXPECT_LE(areas[0].x + static_cast<std::int64_t>(areas[0].width), 1600);
  EXPECT_LE(areas[0].y + static_cast<std::int64_t>(areas[0].height), 1000);

  WindowOptions options;
  options.label = "w";
  options.inner_size = {400, 300};
  ASSERT_TRUE(backend->create_window(options).ok());
  EXPECT_FALSE(*backend->is_fullscreen("w"));
  ASSERT_TRUE(backend->set_fullscreen("w", true).ok());
  EXPECT_TRUE(pump_until([&] { return *backend->is_fullscreen("w"); }));
  ASSERT_TRUE(backend->set_fullscreen("w", false).ok());
  EXPECT_TRUE(pump_until([&] { return !*backend->is_fullscreen("w"); }));
  // An unknown label must give an error, not a plain "no".
  EXPECT_FALSE(backend->is_fullscreen("nope").ok());

  (void)backend->window_op("w", WindowOp::Close);
  // Lets the close finish before the backend and then the host are destroyed.
  pump_until([&] { return backend->window_labels().empty(); });
}

}  // namespace
}  // namespace shell
