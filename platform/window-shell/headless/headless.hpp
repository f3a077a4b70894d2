// An in-process backend without a display, for tests. It records what the
// program did to windows, web views, dialogs and the tray, and lets a test
// play the page, the user, the window manager and the engine.
//
// The loop runs on the thread that calls App::run (a test starts it on its
// own thread). Every test-side call below runs on that loop and waits for it,
// at most `timeout()`; a loop that does not answer in time stops the test
// program with a message instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window-shell/backend.hpp"
#include "platform/window-shell/dialog_consent.hpp"

namespace shell::headless {

struct WindowRecord {
  WindowOptions options;
  std::string title;
  LogicalSize logical_size;
  LogicalPoint position;
  double scale_factor = 1;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  int drag_starts = 0;
};

struct EmittedEvent {
  std::string event;
  Json payload;
};

struct WebViewRecord {
  std::string label;
  std::string window;
  std::string url;
  LogicalPoint position;
  LogicalSize size;
  std::optional<Rgba> background;
  bool visible = true;
  std::optional<std::filesystem::path> data_dir;
  bool ephemeral_profile = false;
  bool app_interface = false;
  std::vector<std::string> scripts;   // evaluated scripts, events excluded
  std::vector<EmittedEvent> events;   // events delivered to the page
};

struct DialogRecord {
  std::uint64_t id = 0;
  MessageDialog dialog;
  bool blocking = false;
  bool open = true;
  std::optional<std::size_t> answer;
  // A dialog with an accepting button: its guard, which starts shown and
  // focused, and a press of that button waiting for it to work.
  std::optional<ConsentGuard> consent;
  std::optional<std::size_t> waiting_press;
};

struct TrayRecord {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

struct IpcAnswer {
  bool ok = false;
  Json value;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- test side (any thread but the loop's) ----
  static std::chrono::milliseconds timeout() { return std::chrono::seconds(10); }
  // Blocks until the loop runs (on_ready has been called).
  void wait_until_running();
  // Runs fn on the loop and waits for it.
  void sync(std::function<void()> fn);
  template <class F>
  auto sync_value(F f) -> decltype(f()) {
    std::optional<decltype(f())> out;
    sync([&] { out.emplace(f()); });
    return std::move(*out);
  }

  // The page: sends a raw IPC message; the answer arrives when the core
  // gives one (a held call answers only after the blocking dialog closes).
  std::future<IpcAnswer> send_ipc(IpcMessage message);
  // The page calls a command from a web view's current page (or from
  // `frame_url`) and waits for the answer.
  IpcAnswer invoke(const std::string& webview, const std::string& command, const Json& args = Json::object(),
                   std::optional<std::string> frame_url = std::nullopt, bool main_frame = true);
  // What the engine would fetch for a URL on the embedded-page origin.
  EmbeddedResponse fetch(const std::string& url);

  // The user: the next dialog shown gets this answer at once (blocking or
  // not), or an accepting button as soon as it works; otherwise a dialog
  // stays open until answer_dialog.
  void queue_dialog_answer(std::optional<std::size_t> button);
  // A press now; false when the dialog took no answer from it (an accepting
  // button before its delay has passed, or a dialog already closed).
  bool answer_dialog(std::uint64_t dialog_id, std::optional<std::size_t> button);
  // A press as soon as the dialog takes it, at most timeout() from now.
  bool answer_dialog_when_ready(std::uint64_t dialog_id, std::optional<std::size_t> button);
  // The window manager, for a dialog: it loses or gets the focus, another
  // window covers part of it or goes away.
  void focus_dialog(std::uint64_t dialog_id, bool focused);
  void cover_dialog(std::uint64_t dialog_id, bool covered);
  // Waits until `count` dialogs have been shown; returns them all.
  std::vector<DialogRecord> wait_for_dialogs(std::size_t count);
  void click_tray_item(const std::string& tray_id, const std::string& item_id);

  // How many tasks have been handed to the loop so far (App::post_to_main and the like).
  std::size_t posted_count() const;
  // The web views in the order their loads began (a start page or a navigation), repeats included.
  std::vector<std::string> load_order() const;

  // The window manager.
  void resize(const std::string& window, PhysicalSize size);
  void set_scale_factor(const std::string& window, double scale);
  // What a web view's picture is from now on (PNG bytes); none: it cannot be drawn.
  void set_picture(const std::string& webview, std::optional<std::string> png);
  void focus(const std::string& window, bool focused);
  void request_close(const std::string& window);  // the user closes it
  void move(const std::string& window, LogicalPoint position);
  // The monitors' work areas; none until set.
  void set_work_areas(std::vector<WorkArea> areas);
  void set_primary_monitor(std::optional<MonitorInfo> monitor);

  // The engine: a navigation (true: allowed; the URL changes and the page
  // loads) or a new-window request (never opens anything). A navigation the
  // core holds answers false here, and changes the URL once it is allowed.
  bool navigation(const std::string& webview, const std::string& url, bool new_window = false,
                  bool user_initiated = true);
  void page_load(const std::string& webview, PageLoadState state, const std::string& url);

  // What the program did.
  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<std::string> windows() const;
  std::optional<WebViewRecord> webview(const std::string& label) const;
  std::vector<DialogRecord> dialogs() const;
  std::optional<TrayRecord> tray(const std::string& id) const;
  std::vector<std::string> opened_urls() const;
  std::string bridge() const;

  // ---- Backend ----
  os::Status init(BackendHost& host, const AppConfig& config) override;
  void run(std::function<void()> on_ready) override;
  void quit() override;
  bool post(std::function<void()> work) override;
  bool is_main_thread() const override;
  // Runs the test's and the core's work meanwhile, sync() included.
  void run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) override;
  void wake() override;
  void set_bridge_script(std::string script) override;

  os::Status create_window(const WindowOptions& options) override;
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

  os::Status create_webview(const std::string& window_label, const WebViewOptions& options) override;
  std::optional<std::string> webview_window(const std::string& webview_label) const override;
  std::vector<std::string> webview_labels(const std::string& window_label) const override;
  os::Status navigate(const std::string& webview_label, const std::string& url) override;
  os::Result<std::string> webview_url(const std::string& webview_label) const override;
  os::Status eval(const std::string& webview_label, const std::string& script) override;
  os::Status set_webview_bounds(const std::string& webview_label, std::optional<LogicalPoint> position,
                                std::optional<LogicalSize> size) override;
  os::Status set_webview_background(const std::string& webview_label, Rgba colour) override;
  os::Status set_webview_visible(const std::string& webview_label, bool visible) override;
  os::Status close_webview(const std::string& webview_label) override;
  os::Status raise_webview(const std::string& webview_label) override;
  os::Result<std::string> webview_picture(const std::string& webview_label) override;
  os::Result<std::vector<Cookie>> cookies_for_url(const std::string& webview_label,
                                                  const std::string& url) const override;

  void show_message(const MessageDialog& dialog,
                    std::function<void(std::optional<std::size_t>)> on_answer) override;
  std::optional<std::size_t> ask(const MessageDialog& dialog) override;

  os::Status create_tray(const TrayOptions& options) override;
  void set_tray_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label,
                     std::optional<bool> checked, std::optional<bool> enabled) override;
  void set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) override;
  void remove_tray(const std::string& tray_id) override;
  std::optional<os::Status> open_url(const std::string& url) override;

 private:
  // Runs queued work until `done` (asked with the lock held), quit() or the
  // deadline; the nested loop of a blocking dialog is the same loop.
  void pump(const std::function<bool()>& done,
            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  void destroy_window(const std::string& label);
  std::uint64_t add_dialog(const MessageDialog& dialog, bool blocking);
  // Closes a dialog with its answer; returns its callback, if any.
  std::function<void(std::optional<std::size_t>)> close_dialog_locked(DialogRecord& record,
                                                                       std::optional<std::size_t> answer);
  // Waiting presses whose button works now are answered; the result is when
  // the next one may, if any.
  std::optional<ConsentGuard::Clock::time_point> press_waiting_locked();

  BackendHost* host_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t posted_ = 0;
  bool running_ = false;
  bool quit_ = false;
  bool ended_ = false;
  std::thread::id loop_thread_;

  std::string bridge_;
  std::vector<std::string> window_order_;
  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> webview_order_;
  std::vector<std::string> load_order_;
  std::map<std::string, WebViewRecord> webviews_;
  std::map<std::string, std::string> pictures_;
  std::vector<DialogRecord> dialogs_;
  std::map<std::uint64_t, std::function<void(std::optional<std::size_t>)>> dialog_callbacks_;
  std::deque<std::optional<std::size_t>> queued_answers_;
  std::map<std::string, TrayRecord> trays_;
  std::vector<std::string> opened_;
  std::vector<WorkArea> work_areas_;
  std::optional<MonitorInfo> primary_monitor_;
};

}  // namespace shell::headless
