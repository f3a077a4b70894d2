// The seam between the window shell's core (permission check, page serving,
// command routing, the blocking-dialog rule, managed state) and a backend that
// owns real or simulated windows. The core implements BackendHost; each
// backend (gtk/, headless/) implements Backend. Programs never see either.
//
// The page-side bridge: the core's bridge script (bridge_script()) runs in
// every page's main world and defines window.__SHELL__. It sends a call by
// dispatching a DOM CustomEvent "__shell_ipc" on `document` whose detail is a
// JSON text {"id":N,"cmd":"…","args":{…}}, and takes the answer from a
// CustomEvent "__shell_ipc_reply" whose detail is {"id":N,"ok":bool,"value":…}.
// The backend's own part (in an isolated script world on WebKitGTK) listens
// for "__shell_ipc", adds the URL of its own frame and whether it is the top
// frame — facts the page cannot forge — and hands the message to the core
// through BackendHost::on_ipc_message; it dispatches the reply event back in
// the same frame. Events to a page are delivered by evaluating
// `window.__SHELL__.__dispatch({event, payload})` in the web view's top frame.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"
#include "platform/window-shell/services/window_state.hpp"

namespace shell {

struct IpcMessage {
  std::string webview_label;  // from the engine: the web view that sent it
  std::string frame_url;      // the sending frame's own location
  bool main_frame = true;
  std::string body;           // the JSON text the page sent
};
// Answers one IPC message: ok with a JSON value, or a rejection text.
using IpcReply = std::function<void(bool ok, const Json& value)>;
// Answers one navigation: true lets it happen.
using NavigationAnswer = std::function<void(bool allowed)>;

struct EmbeddedResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy …
};

class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // All of these are called on the main thread.
  virtual void on_window_event(const std::string& window_label, const WindowEvent& event) = 0;
  // A navigation and a page's message are answered exactly once: at once,
  // or, while the main thread is held, once it is free again; what the
  // core cannot hold is refused at once. The engine keeps waiting meanwhile.
  virtual void on_navigation(const std::string& webview_label, const NavigationRequest& request,
                             NavigationAnswer answer) = 0;
  virtual void on_page_load(const std::string& webview_label, const PageLoadEvent& event) = 0;
  virtual void on_ipc_message(const IpcMessage& message, IpcReply reply) = 0;
  // A request for a URL on the embedded-page origin.
  virtual EmbeddedResponse on_embedded_request(const std::string& url) = 0;
  virtual void on_tray_menu_item(const std::string& tray_id, const std::string& item_id) = 0;
  virtual void on_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) = 0;
  // The last window was destroyed.
  virtual void on_last_window_closed() = 0;
};

enum class WindowOp {
  Show, Hide, Unminimize, Minimize, Focus, ToggleMaximize, StartDragging, Close,
};
enum class WindowQuery { Focused, Visible, Minimized, Maximized };

class Backend {
 public:
  virtual ~Backend() = default;

  virtual os::Status init(BackendHost& host, const AppConfig& config) = 0;
  // Runs the loop on this thread until quit(); calls on_ready once first,
  // inside the loop.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
  // From any thread. False (and `work` dropped) once the loop has ended.
  // Work still queued when the loop ends must be destroyed unrun.
  virtual bool post(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
  // A nested loop on the main thread until `done` holds, the deadline passes
  // or quit() is called; `done` is asked again after each event and wake().
  virtual void run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) = 0;
  // From any thread.
  virtual void wake() = 0;

  // The page-side bridge script (core part) is handed over before any web
  // view is created; the backend injects it at document start everywhere.
  virtual void set_bridge_script(std::string script) = 0;

  virtual os::Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual os::Status window_op(const std::string& label, WindowOp op) = 0;
  virtual os::Result<bool> window_query(const std::string& label, WindowQuery query) const = 0;
  virtual os::Result<PhysicalSize> inner_size(const std::string& label) const = 0;
  virtual os::Result<PhysicalPosition> outer_position(const std::string& label) const = 0;
  virtual os::Result<double> scale_factor(const std::string& label) const = 0;
  virtual os::Status set_title(const std::string& label, const std::string& title) = 0;
  virtual os::Result<std::string> title(const std::string& label) const = 0;
  virtual os::Status set_window_size(const std::string& label, LogicalSize size) = 0;
  virtual os::Status set_window_position(const std::string& label, LogicalPoint position) = 0;
  virtual os::Status set_always_on_top(const std::string& label, bool on) = 0;
  // Full screen and the monitors' work areas (logical pixels) serve the
  // window-state service; a backend without them keeps windows as created.
  virtual os::Result<bool> is_fullscreen(const std::string& label) const {
    if (!has_window(label)) return os::fail("no window " + label);
    return false;
  }
  virtual os::Status set_fullscreen(const std::string& label, bool on) {
    (void)label;
    (void)on;
    return os::fail("full screen is not supported here");
  }
  virtual std::vector<WorkArea> monitor_work_areas() const { return {}; }
  virtual std::optional<MonitorInfo> primary_monitor() const { return std::nullopt; }

  // The URL in options is absolute here (the core resolves relative pages).
  virtual os::Status create_webview(const std::string& window_label, const WebViewOptions& options) = 0;
  // The window holding a web view; none when there is no such web view.
  virtual std::optional<std::string> webview_window(const std::string& webview_label) const = 0;
  virtual std::vector<std::string> webview_labels(const std::string& window_label) const = 0;
  virtual os::Status navigate(const std::string& webview_label, const std::string& url) = 0;
  virtual os::Result<std::string> webview_url(const std::string& webview_label) const = 0;
  virtual os::Status eval(const std::string& webview_label, const std::string& script) = 0;
  virtual os::Status set_webview_bounds(const std::string& webview_label, std::optional<LogicalPoint> position,
                                        std::optional<LogicalSize> size) = 0;
  virtual os::Status set_webview_background(const std::string& webview_label, Rgba colour) = 0;
  virtual os::Status set_webview_visible(const std::string& webview_label, bool visible) = 0;
  virtual os::Status close_webview(const std::string& webview_label) = 0;
  // Above the window's other web views.
  virtual os::Status raise_webview(const std::string& webview_label) {
    (void)webview_label;
    return os::fail("this backend cannot change the order of web views");
  }
  // A PNG picture of what the web view shows now, at its size in pixels.
  virtual os::Result<std::string> webview_picture(const std::string& webview_label) {
    (void)webview_label;
    return os::fail("this backend cannot draw a web view");
  }
  virtual os::Result<std::vector<Cookie>> cookies_for_url(const std::string& webview_label,
                                                          const std::string& url) const = 0;

  // Non-blocking: the answer arrives on the main thread.
  virtual void show_message(const MessageDialog& dialog,
                            std::function<void(std::optional<std::size_t>)> on_answer) = 0;
  // Blocking: runs a nested loop until the user answers. The core holds
  // incoming work meanwhile.
  virtual std::optional<std::size_t> ask(const MessageDialog& dialog) = 0;

  virtual os::Status create_tray(const TrayOptions& options) = 0;
  virtual void set_tray_item(const std::string& tray_id, const std::string& item_id,
                             std::optional<std::string> label, std::optional<bool> checked,
                             std::optional<bool> enabled) = 0;
  virtual void set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) = 0;
  virtual void remove_tray(const std::string& tray_id) = 0;

  // A backend that handles URL opening itself (headless records it); none:
  // the core starts the system's opener.
  virtual std::optional<os::Status> open_url(const std::string& url) {
    (void)url;
    return std::nullopt;
  }
};

}  // namespace shell
