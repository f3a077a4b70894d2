// The window shell: one API over the real GTK/WebKitGTK backend and the
// in-process headless backend that tests drive. Programs build an App with a
// Builder, run its event loop, and reach windows, web views, dialogs, the
// tray and the desktop services only through it.
//
// Threading: every window, web view, dialog and tray operation must be called
// on the main thread (the thread that runs App::run). Other threads use
// App::post_to_main. Handles (Window, WebView) are cheap label-based values;
// an operation on a handle whose window or web view is gone fails with an
// error and changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/result.hpp"
#include "platform/window-shell/config.hpp"
#include "platform/window-shell/window_options.hpp"

namespace shell {

using Json = nlohmann::json;

class App;
class Backend;

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};

// The primary monitor: its full size in device pixels and its scale factor.
struct MonitorInfo {
  PhysicalSize size;
  double scale_factor = 1;
};

// A navigation the engine is about to make in a web view, or a request of the
// page to open a new window (window.open, target=_blank). The shell never
// opens a new window for a page: for a new-window request the hook only
// decides what the program does with the URL, and the request is then denied.
struct NavigationRequest {
  std::string url;
  bool new_window = false;
  // A user's click or key press led to it (or the program asked for it).
  // WebKitGTK asks about a frame's load too, exactly as about the page's
  // own: a program that starts another application for a refused URL keeps
  // unwanted frames away with WebViewOptions::extra_csp.
  bool user_initiated = true;
  // The program itself asked for it (WebView::navigate, a start page): it is
  // decided at once, also while the main thread is held.
  bool by_program = false;
};
// true: let the navigation happen (ignored for new-window requests).
using NavigationHook = std::function<bool(const NavigationRequest&)>;

enum class PageLoadState { Started, Finished };
struct PageLoadEvent {
  PageLoadState state;
  std::string url;
};
using PageLoadHook = std::function<void(const PageLoadEvent&)>;

struct WebViewOptions {
  std::string label;
  // An absolute URL, or a path relative to the embedded-page origin
  // ("index.html").
  std::string url;
  LogicalPoint position;
  LogicalSize size;
  std::optional<Rgba> background;
  // A separate persistent profile (cookies, storage, cache) in this folder;
  // none: the program's shared profile.
  std::optional<std::filesystem::path> data_dir;
  // A separate profile that keeps nothing on disk; data_dir is not used.
  bool ephemeral_profile = false;
  // A Content-Security-Policy every page of this web view gets on top of its
  // own, as if its server had sent it ("frame-src …", say); empty: none.
  // Fixed when the web view is made.
  std::string extra_csp;
  NavigationHook on_navigation;  // none: every navigation is allowed
  PageLoadHook on_page_load;
  // The page is part of the program's own interface (a title bar, a wizard),
  // not a document: the engine offers no context menu there and nothing
  // dropped on it is taken. Other web views keep the editing items of the
  // menu, and a drop goes through the navigation hook like any navigation.
  bool app_interface = false;
};

enum class WindowEventKind { Resized, Moved, ScaleFactorChanged, Focused, CloseRequested, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
  PhysicalSize size;         // Resized
  PhysicalPosition position; // Moved
  double scale_factor = 1;   // ScaleFactorChanged
  bool focused = false;      // Focused
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
};

class WebView {
 public:
  WebView(App* app, std::string window_label, std::string label)
      : app_(app), window_(std::move(window_label)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_; }

  // Navigates to an absolute URL; the web view's navigation hook still decides.
  os::Status navigate(const std::string& url);
  os::Result<std::string> url() const;
  // Runs a script in the page's main frame. Ok when the engine accepted it,
  // the engine's error text otherwise.
  os::Status eval(const std::string& script);
  // Sends an event to the pages' listeners of this web view only.
  os::Status emit(const std::string& event, const Json& payload);
  os::Status set_position(LogicalPoint position);
  os::Status set_size(LogicalSize size);
  os::Status set_background(Rgba colour);
  // Puts the web view above the other web views of its window, for one that
  // grows over its neighbours (a menu of the page).
  os::Status raise();
  // What the web view shows now, as a PNG picture in a data: URL.
  os::Result<std::string> picture_url() const;
  os::Status show();
  os::Status hide();
  os::Status close();
  // The cookies the web view would send to this URL.
  os::Result<std::vector<Cookie>> cookies_for_url(const std::string& url) const;

 private:
  App* app_;
  std::string window_;
  std::string label_;
};

class Window {
 public:
  Window(App* app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  os::Result<PhysicalSize> inner_size() const;
  os::Result<PhysicalPosition> outer_position() const;
  os::Result<double> scale_factor() const;
  os::Status set_title(const std::string& title);
  os::Result<std::string> title() const;
  os::Status set_size(LogicalSize size);
  os::Status set_position(LogicalPoint position);
  os::Status set_always_on_top(bool on);
  os::Status show();
  os::Status hide();
  os::Status unminimize();
  os::Status minimize();
  os::Status set_focus();
  os::Result<bool> is_focused() const;
  os::Result<bool> is_visible() const;
  os::Result<bool> is_minimized() const;
  os::Status toggle_maximize();
  os::Result<bool> is_maximized() const;
  os::Status start_dragging();
  os::Status close();  // asks the window to close (CloseRequested, then Destroyed)

  // Adds a child web view at logical bounds inside this window.
  os::Result<WebView> add_webview(WebViewOptions options);
  std::optional<WebView> webview(const std::string& label) const;
  std::vector<WebView> webviews() const;
  // One handler per window; a second call replaces the first.
  void on_event(WindowEventHandler handler);

 private:
  App* app_;
  std::string label_;
};

// A page's call of a command, after it passed the permission check.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string message) = 0;
};

struct Invoke {
  std::string command;
  Json args;  // an object, or null when the page sent none
  std::string webview_label;
  std::string window_label;
  std::string page_url;  // the calling frame's URL, as the engine reports it
  std::shared_ptr<Responder> responder;  // answer exactly once
};
// Returns true when it answered the call (or will), false for a command it
// does not know: the shell then rejects with "Command {command} not found".
using CommandHandler = std::function<bool(App&, Invoke&)>;

// The window shell's standard text for an argument that is missing or of the
// wrong type.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// Reads a string argument the way every command does; the error is the
// standard text above.
os::Result<std::string> string_arg(const Invoke& call, std::string_view key);

// ---- dialogs --------------------------------------------------------------

enum class MessageKind { Info, Warning, Error };
struct MessageDialog {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  // Labels of the buttons; empty: one "OK" button.
  std::vector<std::string> buttons;
  // The button Enter presses wherever the focus is in the dialog; none:
  // Enter and Space press only the focused button.
  std::optional<std::size_t> default_button = 0;
  // The button focused when the dialog opens; none: the default one.
  std::optional<std::size_t> focus_button;
  // The button that consents: it does nothing until the dialog has been
  // shown, focused and uncovered for `accept_delay` without a break, and
  // keys held since before the dialog appeared never reach the dialog.
  std::optional<std::size_t> accept_button;
  std::chrono::milliseconds accept_delay{1000};
};

class Dialogs {
 public:
  explicit Dialogs(App* app) : app_(app) {}
  // Shown without waiting; `on_answer` (optional) gets the index of the
  // pressed button, or nothing when the dialog was dismissed, on the main
  // thread.
  void show(MessageDialog dialog, std::function<void(std::optional<std::size_t>)> on_answer = {});
  // Holds the caller until the user answers. While it is open, page
  // commands, tray clicks, second starts and posted work wait and run after it
  // closes.
  std::optional<std::size_t> ask(MessageDialog dialog);

 private:
  App* app_;
};

// ---- tray -----------------------------------------------------------------

struct TrayMenuItem {
  std::string id;
  std::string label;        // empty label with id "-" is a separator
  bool check = false;       // a check item
  bool checked = false;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Leave, Move } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  // RGBA pixels, width × height × 4 bytes; empty: the backend's default icon.
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0, icon_height = 0;
  std::vector<TrayMenuItem> menu;
  std::function<void(App&, const std::string& item_id)> on_menu_item;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// A kept handle to one menu item; usable from any thread (changes are
// applied on the main thread).
class TrayItemHandle {
 public:
  TrayItemHandle(App* app, std::string tray_id, std::string item_id)
      : app_(app), tray_(std::move(tray_id)), item_(std::move(item_id)) {}
  void set_label(const std::string& label) const;
  void set_checked(bool checked) const;
  void set_enabled(bool enabled) const;
  const std::string& id() const { return item_; }

 private:
  App* app_;
  std::string tray_;
  std::string item_;
};

class Tray {
 public:
  explicit Tray(App* app) : app_(app) {}
  os::Status create(TrayOptions options);
  std::optional<TrayItemHandle> item(const std::string& tray_id, const std::string& item_id) const;
  // From any thread.
  void set_tooltip(const std::string& tray_id, const std::string& tooltip) const;
  void remove(const std::string& tray_id) const;

 private:
  App* app_;
};

// ---- desktop services -------------------------------------------------------

class Autostart {
 public:
  explicit Autostart(App* app) : app_(app) {}
  os::Result<bool> is_enabled() const;
  os::Status enable() const;
  os::Status disable() const;

 private:
  App* app_;
};

// Hands a URL to the system's browser or mail client; the default starts
// the desktop's opener program. Tests and programs may set their own.
using UrlLauncher = std::function<os::Status(const std::string& url)>;

class Opener {
 public:
  explicit Opener(App* app) : app_(app) {}
  // Hands an http, https or mailto URL to the user's browser or mail client;
  // any other URL is refused. No shell is involved.
  os::Status open_url(const std::string& url) const;

 private:
  App* app_;
};

// ---- run events and the builder ----------------------------------------------

// How App::wait_on_main ended.
enum class WaitEnd { Done, TimedOut, Exiting };

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // ExitRequested: the code asked for, none when the last window closed
};
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string working_dir)>;
using SetupHandler = std::function<os::Status(App&)>;

// An event a page emitted (plugin:event|emit) for the program.
struct PageEmit {
  std::string event;
  Json payload;
  std::string webview_label;
  std::string window_label;
};
using PageEventListener = std::function<void(App&, const PageEmit&)>;

// The desktop services behind the builder's registrations. The shell keeps
// the order and the settings; these start the real services. A hook that is
// not set starts the desktop's own service (single instance, window-state
// file, autostart entry of this user); the updater's does nothing unset.
class AutostartService {
 public:
  virtual ~AutostartService() = default;
  virtual os::Result<bool> is_enabled() const = 0;
  virtual os::Status enable() = 0;
  virtual os::Status disable() = 0;
};
struct WindowStateOptions;
struct ServiceHooks {
  std::function<os::Status(App&, SecondInstanceHandler)> single_instance;
  std::function<os::Status(App&, const WindowStateOptions&)> window_state;
  std::function<os::Result<std::shared_ptr<AutostartService>>(App&, const std::vector<std::string>& launch_args)>
      autostart;
  std::function<os::Status(App&)> updater;
};

// What the window-state file restores; it always saves all of it.
// Visibility is not restored unless asked for: a window saved hidden (a
// hidden start that was then quit) would otherwise make every later start
// open with no window at all.
struct WindowStateOptions {
  std::string file_name = ".window-state.json";
  bool restore_size = true, restore_position = true, restore_maximized = true, restore_fullscreen = true;
  bool restore_visible = false;
  // Windows whose state is always kept; of the others the file keeps the
  // `recent_kept` last used and forgets the rest.
  std::vector<std::string> always_kept;
  std::size_t recent_kept = 32;
};

class Builder {
 public:
  // The backend decides: gtk for the program, headless for tests.
  explicit Builder(std::shared_ptr<Backend> backend);

  // Services, initialised in the order of registration by build().
  Builder& single_instance(SecondInstanceHandler on_second_instance);
  Builder& window_state(WindowStateOptions options = {});
  Builder& opener();
  Builder& command_handler(CommandHandler handler);
  Builder& dialogs();
  Builder& updater();
  Builder& autostart(std::vector<std::string> launch_args);
  Builder& setup(SetupHandler handler);

  // Not services: how the registered ones reach the machine.
  Builder& service_hooks(ServiceHooks hooks);
  Builder& launcher(UrlLauncher launcher);

  // Builds the application. A second start of the program hands its
  // arguments and working folder to the running instance; its App is then
  // handed_over(), opens no display and its run() returns 0 at once.
  os::Result<std::unique_ptr<App>> build(AppConfig config, std::vector<std::string> args);

 private:
  struct Registration;
  std::shared_ptr<Backend> backend_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  ServiceHooks hooks_;
  UrlLauncher launcher_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop on this thread: the setup routine first, then events
  // until exit. Returns the exit code (the program passes it to exit()).
  int run(RunEventHandler on_event);
  // True when this start went to the running instance instead (see build()).
  bool handed_over() const;
  // Ends the loop with this code (run events ExitRequested, then Exit).
  void exit(int code);
  // Ends the loop and starts the program again with the same arguments.
  void restart();

  const AppConfig& config() const;
  const std::vector<std::string>& args() const;
  struct Paths {
    std::filesystem::path local_data;
    std::filesystem::path roaming_data;
    std::filesystem::path resource;
  };
  const Paths& paths() const;

  os::Result<Window> create_window(WindowOptions options);
  std::optional<Window> window(const std::string& label);
  std::vector<Window> windows();
  std::optional<WebView> webview(const std::string& label);
  // None when the system has no primary monitor or cannot tell.
  std::optional<MonitorInfo> primary_monitor() const;

  Dialogs dialogs() { return Dialogs(this); }
  Tray tray() { return Tray(this); }
  Autostart autostart() { return Autostart(this); }
  Opener opener() { return Opener(this); }

  // Runs f on the main thread. The future holds f's result; once the loop
  // has ended it holds a std::future_error (broken promise) instead of
  // leaving a waiting worker hanging.
  template <class F>
  auto post_to_main(F f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    post(std::function<void()>([task] { (*task)(); }));
    return future;
  }
  bool is_main_thread() const;

  // Main thread: runs the event loop until `done` holds, `limit` has passed or
  // the program is asked to exit, for work that must answer only when it
  // has ended. The windows keep drawing, moving and closing, and their pages'
  // own window controls answer; page commands, tray clicks, second starts and
  // posted work wait, as during a blocking dialog, and run after it returns.
  // `done` is asked again after every event and after wake_main(). On another
  // thread it only blocks.
  WaitEnd wait_on_main(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // From any thread: a waiting wait_on_main asks its `done` again.
  void wake_main();
  // Main thread: the loop is ending (the last window closed, or exit()).
  bool is_exiting() const;

  // Program-side listeners of events that pages emit; from the main thread.
  std::uint64_t listen(std::string event, PageEventListener handler);
  void unlisten(std::uint64_t id);

  // Managed state: typed singletons that the program puts and gets. The
  // objects guard themselves; the shell only stores them.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  void unmanage() {
    std::lock_guard lock(state_mutex_);
    state_.erase(std::type_index(typeid(T)));
  }

  Backend& backend();
  struct Core;
  Core& core();

 private:
  friend class Builder;
  explicit App(std::unique_ptr<Core> core);
  void post(std::function<void()> work);

  std::unique_ptr<Core> core_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace shell
