// The GTK backend's lifetime and main loop: start-up, work posted from other
// threads, the end of the loop, and the tray it hands to gtk_tray.
#include "platform/window-shell/gtk/gtk_backend.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "platform/os/environment.hpp"
#include "platform/window-shell/gtk/gtk_backend_impl.hpp"
#include "platform/window-shell/gtk/x11_display.hpp"

namespace shell::gtk {
namespace {

// Takes the backend's last calls while it is being destroyed.
struct QuietHost final : BackendHost {
  void on_window_event(const std::string&, const WindowEvent&) override {}
  void on_navigation(const std::string&, const NavigationRequest&, NavigationAnswer answer) override {
    answer(false);
  }
  void on_page_load(const std::string&, const PageLoadEvent&) override {}
  void on_ipc_message(const IpcMessage&, IpcReply reply) override { reply(false, "the window shell has ended"); }
  EmbeddedResponse on_embedded_request(const std::string&) override { return EmbeddedResponse{503, "text/plain", "", {}}; }
  void on_tray_menu_item(const std::string&, const std::string&) override {}
  void on_tray_icon_event(const std::string&, const TrayIconEvent&) override {}
  void on_last_window_closed() override {}
};
QuietHost QUIET_HOST;

// The backend whose handler sees GDK's events first.
GtkBackend* EVENT_OWNER = nullptr;

}  // namespace

GtkBackend::~GtkBackend() {
  if (host_) {
    // Windows left open would call back into a backend that is gone.
    if (EVENT_OWNER == this) {
      gdk_event_handler_set(+[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
      EVENT_OWNER = nullptr;
    }
    host_ = &QUIET_HOST;
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
    tray_.reset();
  }
  for (auto& [dir, profile] : profiles_) g_object_unref(profile.context);
  if (js_syntax_) g_object_unref(js_syntax_);
  if (loop_) g_main_loop_unref(loop_);
}

os::Status GtkBackend::init(BackendHost& host, const AppConfig& config) {
  host_ = &host;
  main_thread_ = std::this_thread::get_id();
  identifier_ = config.identity.identifier.empty() ? "shell" : config.identity.identifier;
  if (!gtk_init_check(nullptr, nullptr)) return os::fail("cannot open the display (is DISPLAY set?)");
  choose_renderer();
  tray_ = std::make_unique<gtk::TrayIcons>(
      [this](const std::string& tray, const std::string& item) { host_->on_tray_menu_item(tray, item); },
      [this](const std::string& tray, const TrayIconEvent& event) { host_->on_tray_icon_event(tray, event); });
  // Edge resizing of frameless windows looks at presses before any widget.
  gdk_event_handler_set(&on_any_event, this, nullptr);
  EVENT_OWNER = this;
  if (config.default_window_icon && config.default_window_icon->width > 0 &&
      config.default_window_icon->pixels.size() ==
          std::size_t(config.default_window_icon->width) * config.default_window_icon->height * 4) {
    const RgbaImage& icon = *config.default_window_icon;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    g_bytes_unref(bytes);
    GList* list = g_list_append(nullptr, pixbuf);
    gtk_window_set_default_icon_list(list);
    g_list_free(list);
    g_object_unref(pixbuf);
  }
  return {};
}

// Without DRI3 (Xvfb, a remote X server) the engine's DMA-BUF renderer
// falls back to copies that cost memory and time; a user's own choice wins.
void GtkBackend::choose_renderer() {
  if (os::get_env("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  if (gtk::display_lacks_dri3()) os::set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void GtkBackend::run(std::function<void()> on_ready) {
  main_thread_ = std::this_thread::get_id();
  loop_ = g_main_loop_new(nullptr, FALSE);
  on_ready_ = std::move(on_ready);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        auto ready = std::move(self->on_ready_);
        if (ready) ready();
        self->ready_ = true;
        if (self->quit_requested_) g_main_loop_quit(self->loop_);
        self->schedule_drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  // The program may end the process without destroying us (after its exit
  // hook, or from inside it when an installer starts): the trays and their
  // icon files go now.
  if (tray_) tray_->remove_all();

  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mutex_);
    ended_ = true;
    dropped.swap(posted_);
    if (drain_source_) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  // Destroying the work here breaks the promises of workers waiting on it.
  dropped.clear();
}

void GtkBackend::quit() {
  quit_requested_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

bool GtkBackend::post(std::function<void()> work) {
  std::lock_guard lock(post_mutex_);
  if (ended_) return false;
  posted_.push_back(std::move(work));
  schedule_drain_locked();
  return true;
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || quit_requested_ || done()) return;
  bool timed_out = false;
  const guint timer = g_timeout_add_full(
      G_PRIORITY_HIGH, static_cast<guint>(std::min<std::int64_t>(left.count(), G_MAXUINT)),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  while (!timed_out && !quit_requested_ && !done()) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
}

// Ends the poll of an iteration that waits in run_until.
void GtkBackend::wake() { g_main_context_wakeup(nullptr); }

void GtkBackend::schedule_drain() {
  std::lock_guard lock(post_mutex_);
  schedule_drain_locked();
}

void GtkBackend::schedule_drain_locked() {
  if (drain_source_ || ended_ || posted_.empty()) return;
  drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &drain, this, nullptr);
}

gboolean GtkBackend::drain(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->post_mutex_);
    self->drain_source_ = 0;
    if (!self->ready_) return G_SOURCE_REMOVE;  // the ready callback drains again
    batch.swap(self->posted_);
  }
  for (auto& work : batch) work();
  self->schedule_drain();
  return G_SOURCE_REMOVE;
}

os::Status GtkBackend::create_tray(const TrayOptions& options) { return tray_->create(options); }

void GtkBackend::set_tray_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label,
                               std::optional<bool> checked, std::optional<bool> enabled) {
  tray_->set_item(tray_id, item_id, std::move(label), checked, enabled);
}

void GtkBackend::set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) {
  tray_->set_tooltip(tray_id, tooltip);
}

void GtkBackend::remove_tray(const std::string& tray_id) { tray_->remove(tray_id); }

}  // namespace shell::gtk

namespace shell {

std::shared_ptr<Backend> make_gtk_backend() { return std::make_shared<gtk::GtkBackend>(); }

}  // namespace shell
