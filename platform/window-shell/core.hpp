// The window shell's core: what App does on top of a backend. It routes page
// calls through the permission check, serves the embedded-page origin, keeps
// the run state, and holds incoming work while setup or a blocking dialog
// has the main thread. Backends see it as their BackendHost.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/window-shell/app.hpp"
#include "platform/window-shell/backend.hpp"
#include "platform/window-shell/services/single_instance.hpp"
#include "platform/window-shell/services/window_state_service.hpp"

namespace shell {

// Largest IPC message a page may send.
inline constexpr std::size_t MAX_IPC_MESSAGE = 1024 * 1024;
// What pages may have waiting while the main thread is held (messages and
// navigations, by count and by their bytes); the rest is refused at once.
inline constexpr std::size_t MAX_HELD_PAGE_ITEMS = 256;
inline constexpr std::size_t MAX_HELD_PAGE_BYTES = 8 * MAX_IPC_MESSAGE;

// Work posted from any thread, run one item per backend wake-up. Closed when
// the loop ends: what is left is destroyed unrun, so waiting futures break.
struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  App::Core* core = nullptr;
  bool closed = false;
  void run_one();
  void close();
};

// Second starts the listener has taken, in the order taken, until the main
// thread runs them. Bounded, so that a flood cannot grow it without end, and
// closed once the instance is ending: what it still holds then is never run.
class StartQueue {
 public:
  static constexpr std::size_t CAPACITY = 256;
  // From the listener's thread.
  Reception offer(SecondStart start);
  // The oldest start still waiting; none once closed.
  std::optional<SecondStart> take();
  // Takes no more; the result is how many taken starts will never run.
  std::size_t close();

 private:
  std::mutex mutex_;
  std::deque<SecondStart> starts_;
  bool closed_ = false;
};

struct App::Core final : BackendHost {
  App* app = nullptr;
  std::shared_ptr<Backend> backend;
  AppConfig config;
  std::vector<std::string> args;
  Paths paths;

  // Services, as build() initialised them.
  std::vector<std::string> services;
  ServiceHooks hooks;
  CommandHandler command_handler;
  SetupHandler setup;
  bool opener_registered = false;
  UrlLauncher launcher;
  std::shared_ptr<AutostartService> autostart;
  std::unique_ptr<SingleInstance> instance;  // the owned channel of the first start
  std::shared_ptr<StartQueue> starts = std::make_shared<StartQueue>();
  std::shared_ptr<WindowStateService> window_state;

  RunEventHandler on_run_event;
  bool ran = false;
  // This start gave its arguments to the running instance: nothing runs.
  bool handed_over = false;
  bool setup_done = false;
  bool exiting = false;
  bool restart_requested = false;
  int exit_code = 0;
  int ask_depth = 0;
  int wait_depth = 0;  // App::wait_on_main calls under way
  std::deque<std::function<void()>> held;  // page calls and posted work waiting for the main thread
  std::size_t held_page_items = 0;         // of them, what pages sent, and its bytes
  std::size_t held_page_bytes = 0;
  std::shared_ptr<PostQueue> posts = std::make_shared<PostQueue>();

  struct WebViewHooks {
    std::string window;
    NavigationHook on_navigation;
    PageLoadHook on_page_load;
  };
  std::map<std::string, WindowOptions> windows;
  std::map<std::string, WindowEventHandler> window_handlers;
  std::map<std::string, WebViewHooks> webviews;
  // web view → event → the page's handler ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> page_listeners;
  struct ProgramListener {
    std::string event;
    PageEventListener handler;
  };
  std::map<std::uint64_t, ProgramListener> program_listeners;
  std::uint64_t next_listener = 1;
  std::map<std::string, TrayOptions> trays;

  ~Core() override;

  bool holding() const { return !setup_done || ask_depth > 0 || wait_depth > 0; }
  // Runs work now, or after setup / the open blocking dialog.
  void run_or_hold(std::function<void()> work);
  // The same for what a page sent, within the bounds above; false: refused.
  bool run_or_hold_page(std::size_t bytes, std::function<void()> work);
  void release_held();
  void release_held_later();
  void request_exit(std::optional<int> code);
  void emit_run_event(const RunEvent& event);
  void on_ready();
  // A declared window's web view follows the window's inner size.
  void fill_declared_window(const std::string& window_label);

  // Sends an event to one web view when its page listens for it.
  void emit_to_webview(const std::string& webview, std::string_view event, const Json& payload);
  void emit_to_window(const std::string& window, std::string_view event, const Json& payload);

  void handle_ipc(const IpcMessage& message, IpcReply reply);
  bool handle_module_command(Invoke& call);
  os::Status open_url(const std::string& url);

  // BackendHost
  void on_window_event(const std::string& window_label, const WindowEvent& event) override;
  void on_navigation(const std::string& webview_label, const NavigationRequest& request,
                     NavigationAnswer answer) override;
  void on_page_load(const std::string& webview_label, const PageLoadEvent& event) override;
  void on_ipc_message(const IpcMessage& message, IpcReply reply) override;
  EmbeddedResponse on_embedded_request(const std::string& url) override;
  void on_tray_menu_item(const std::string& tray_id, const std::string& item_id) override;
  void on_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) override;
  void on_last_window_closed() override;
};

// Starts a program that outlives our handle on it: it is reaped when it ends
// and never killed by us.
os::Status launch_detached(const std::filesystem::path& program, std::vector<std::string> args);

}  // namespace shell
