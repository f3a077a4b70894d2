// The GTK backend's one class and its state, shared by the files that define
// it: each of them holds one concern, named beside its members below.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window-shell/backend.hpp"
#include "platform/window-shell/gtk/gtk_tray.hpp"

namespace shell::gtk {

class GtkBackend;

// User data of signal handlers: the backend and the label they belong to.
struct Tag {
  GtkBackend* backend;
  std::string label;
};
inline void free_tag(gpointer data, GClosure*) { delete static_cast<Tag*>(data); }

template <class F>
void connect(gpointer instance, const char* signal, F* handler, GtkBackend* backend, const std::string& label) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new Tag{backend, label}, free_tag, GConnectFlags(0));
}

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  GtkWidget* box = nullptr;
  bool frameless = false;
  bool resizable = true;
  bool minimized = false;
  bool fullscreen = false;
  PhysicalSize size;
  PhysicalPosition position;
  int scale = 1;
  GdkCursor* edge_cursor = nullptr;  // the cursor set while over a resize band
  bool touched = false;              // a key or button was pressed in it
};

struct WebViewEntry {
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
  std::string program_load;  // what the program last asked to load, until the engine asks about it
};

struct Profile {
  WebKitWebContext* context = nullptr;
};

class GtkBackend final : public Backend {
 public:
  // Lifetime, main loop, posted work, tray (gtk_backend.cpp)
  ~GtkBackend() override;
  os::Status init(BackendHost& host, const AppConfig& config) override;
  void run(std::function<void()> on_ready) override;
  void quit() override;
  bool post(std::function<void()> work) override;
  bool is_main_thread() const override;
  void run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) override;
  void wake() override;
  os::Status create_tray(const TrayOptions& options) override;
  void set_tray_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label,
                     std::optional<bool> checked, std::optional<bool> enabled) override;
  void set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) override;
  void remove_tray(const std::string& tray_id) override;

  // Windows and their geometry (gtk_windows.cpp)
  os::Status create_window(const WindowOptions& o) override;
  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  os::Status window_op(const std::string& label, WindowOp op) override;
  os::Result<bool> window_query(const std::string& label, WindowQuery query) const override;
  os::Result<PhysicalSize> inner_size(const std::string& label) const override;
  os::Result<PhysicalPosition> outer_position(const std::string& label) const override;
  os::Result<double> scale_factor(const std::string& label) const override;
  os::Status set_title(const std::string& label, const std::string& title) override;
  os::Result<std::string> title(const std::string& label) const override;
  os::Status set_window_size(const std::string& label, LogicalSize size) override;
  os::Status set_window_position(const std::string& label, LogicalPoint position) override;
  os::Status set_always_on_top(const std::string& label, bool on) override;
  os::Result<bool> is_fullscreen(const std::string& label) const override;
  os::Status set_fullscreen(const std::string& label, bool on) override;
  std::vector<WorkArea> monitor_work_areas() const override;
  std::optional<MonitorInfo> primary_monitor() const override;

  // Web views, navigation, the bridge (gtk_webviews.cpp)
  void set_bridge_script(std::string script) override;
  os::Status create_webview(const std::string& window_label, const WebViewOptions& o) override;
  std::optional<std::string> webview_window(const std::string& webview_label) const override;
  std::vector<std::string> webview_labels(const std::string& window_label) const override;
  os::Status navigate(const std::string& label, const std::string& url) override;
  os::Result<std::string> webview_url(const std::string& label) const override;
  os::Status eval(const std::string& label, const std::string& script) override;
  os::Status set_webview_bounds(const std::string& label, std::optional<LogicalPoint> position,
                                std::optional<LogicalSize> size) override;
  os::Status set_webview_background(const std::string& label, Rgba colour) override;
  os::Status set_webview_visible(const std::string& label, bool visible) override;
  os::Status close_webview(const std::string& label) override;
  os::Status raise_webview(const std::string& label) override;
  os::Result<std::string> webview_picture(const std::string& label) override;
  os::Result<std::vector<Cookie>> cookies_for_url(const std::string& label, const std::string& url) const override;

  // Message dialogs (gtk_dialogs.cpp)
  void show_message(const MessageDialog& dialog, std::function<void(std::optional<std::size_t>)> on_answer) override;
  std::optional<std::size_t> ask(const MessageDialog& dialog) override;

 private:
  struct Bounds {
    LogicalPoint position;
    LogicalSize size;
  };

  static os::Error no_window(const std::string& label) { return os::fail("window not found: " + label); }
  static os::Error no_webview(const std::string& label) { return os::fail("webview not found: " + label); }

  WindowEntry* find_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  WebKitWebView* find_view(const std::string& label) const {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second.view;
  }

  // Lifetime, main loop, posted work, tray (gtk_backend.cpp)
  static void choose_renderer();
  void schedule_drain();
  void schedule_drain_locked();
  static gboolean drain(gpointer data);

  // Windows and their geometry (gtk_windows.cpp)
  static PhysicalSize physical_size(const WindowEntry& e);
  static guint32 event_time();
  os::Status start_dragging(WindowEntry& e);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, Tag* tag);
  static void on_scale(GtkWidget* widget, GParamSpec*, Tag* tag);
  static void on_active(GtkWindow* window, GParamSpec*, Tag* tag);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, Tag* tag);
  static gboolean on_delete(GtkWidget*, GdkEvent*, Tag* tag);
  static void on_window_destroy(GtkWidget*, Tag* tag);

  // Web views, navigation, the bridge (gtk_webviews.cpp)
  template <class Done>
  static bool wait_for_engine(Done done);
  static void on_webview_destroy(GtkWidget*, Tag* tag);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   Tag* tag);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Tag* tag);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Tag* tag);
  static void on_eval_done(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    Tag* tag);

  // Message dialogs (gtk_dialogs.cpp)
  GtkWidget* make_dialog(const MessageDialog& dialog);
  static void bound_message(GtkMessageDialog* dialog);
  // A key that must not reach a dialog with an accepting button.
  static bool consent_key_dropped(GdkEvent* event);

  // Input seen before any widget (gtk_window_input.cpp)
  static void on_any_event(GdkEvent* event, gpointer data);
  bool held_input(GdkEvent* event);
  WindowEntry* window_of(GdkWindow* window);
  WindowEntry* frameless_window_of(GdkWindow* window);
  bool edge_event(GdkEvent* event);
  static GdkWindowEdge edge_at(const WindowEntry& e, double root_x, double root_y, bool& hit);
  static const char* cursor_name(GdkWindowEdge edge);

  // The keyboard focus between the web views of a window (gtk_window_input.cpp)
  static gboolean on_window_key(GtkWidget* window, GdkEventKey* event, Tag* tag);
  static gboolean on_window_focus(GtkWidget* window, GtkDirectionType direction, Tag* tag);
  std::vector<WebKitWebView*> views_in_tab_order(const std::string& window_label) const;

  // Profiles and the embedded-page scheme (gtk_profiles.cpp)
  os::Result<WebKitWebContext*> profile_for(const std::optional<std::filesystem::path>& dir);
  os::Result<WebKitWebContext*> ephemeral_profile();
  WebKitWebContext* keep_profile(const std::string& key, WebKitWebContext* context);
  static void on_embedded_request(WebKitURISchemeRequest* request, gpointer data);

  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  std::string identifier_;
  std::string bridge_script_;
  GMainLoop* loop_ = nullptr;
  std::function<void()> on_ready_;
  bool ready_ = false;
  bool quit_requested_ = false;
  int asking_ = 0;  // blocking questions open
  // The key a page let go of when its last stop was passed, which the engine
  // sends again after the focus has moved on (see on_window_key).
  struct HandOff {
    std::string from;  // the web view's label
    guint32 time = 0;
    bool pending = false;
  };
  HandOff hand_off_;
  guint32 last_key_time_ = 0;

  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  guint drain_source_ = 0;
  bool ended_ = false;

  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::map<std::string, WebViewEntry> webviews_;
  std::map<std::string, Bounds> bounds_;
  std::map<std::string, Profile> profiles_;
  JSCContext* js_syntax_ = nullptr;
  std::unique_ptr<gtk::TrayIcons> tray_;
};

}  // namespace shell::gtk
