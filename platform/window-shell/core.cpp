// The core's side of the backend seam: run state, the hold rule, page calls
// and the shell's own module commands.
#include "platform/window-shell/core.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>

#include "platform/json/strict_json.hpp"
#include "platform/os/process.hpp"
#include "platform/url/url.hpp"
#include "platform/window-shell/bridge.hpp"
#include "platform/window-shell/page_server.hpp"
#include "platform/window-shell/permissions.hpp"
#include "platform/window-shell/services/system_opener.hpp"

namespace shell {

// ---- posted work ------------------------------------------------------------

void PostQueue::run_one() {
  // One call takes at most one item. The item and the core pointer are copied out under the lock;
  // an empty or closed queue makes the call a no-op.
  std::function<void()> work;
  App::Core* target = nullptr;
  {
    std::lock_guard lock(mutex);
    if (!core || items.empty()) return;
    work = std::move(items.front());
    items.pop_front();
    target = core;
  }
  // Runs with the mutex released: the work may take the same lock again, for instance by ending up
  // in close().
  target->run_or_hold(std::move(work));
}

// Clearing `core` under the lock is what turns a run_one() or a release_held_later() callback that
// arrives afterwards into a no-op.
void PostQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex);
    closed = true;
    core = nullptr;
    dropped.swap(items);
  }
  // `dropped` is destroyed here, outside the lock: packaged tasks break
  // their promises.
}

App::Core::~Core() {
  // The listener posts into this core: stop it first.
  if (instance) instance->release();
  // Callbacks already handed to the backend may outlive this core. They share the queue, find its
  // core pointer null and do nothing.
  posts->close();
}

// Work runs inside this call when nothing is holding and nothing waits; otherwise it joins `held`,
// which release_held() drains from the front. This queue has no limit, unlike run_or_hold_page().
void App::Core::run_or_hold(std::function<void()> work) {
  // Behind held work, to keep the order of arrival.
  if (holding() || !held.empty()) {
    held.push_back(std::move(work));
    return;
  }
  work();
}

// The bounded form for work that pages cause. True means the work has run or is queued; false
// means it was dropped, and the caller must then give the refusal itself.
bool App::Core::run_or_hold_page(std::size_t bytes, std::function<void()> work) {
  if (!holding() && held.empty()) {
    work();
    return true;
  }
  // Written as a subtraction so that a huge `bytes` cannot overflow a sum. Admitted items keep
  // `held_page_bytes` at or below the maximum, so the difference does not wrap. With 10 bytes
  // left, an item of 10 is taken and one of 11 refused.
  if (held_page_items >= MAX_HELD_PAGE_ITEMS || bytes > MAX_HELD_PAGE_BYTES - held_page_bytes) return false;
  ++held_page_items;
  held_page_bytes += bytes;
  // The wrapper gives its share of the budget back before the work starts, so page work that
  // arrives while it runs is measured without it.
  held.push_back([this, bytes, work = std::move(work)] {
    --held_page_items;
    held_page_bytes -= bytes;
    work();
  });
  return true;
}

// Draining is posted, not done here, so the caller's stack unwinds first. With nothing held,
// nothing is posted.
void App::Core::release_held_later() {
  if (held.empty()) return;
  // After the current dispatch: the code that waited on the dialog goes on
  // first, then the work that came meanwhile.
  backend->post([queue = posts] {
    // The callback captures the queue and not `this`, and asks for the core when it runs: the core
    // may have been destroyed since the post.
    App::Core* core;
    {
      std::lock_guard lock(queue->mutex);
      core = queue->core;
    }
    if (core) core->release_held();
  });
}

void App::Core::release_held() {
  // Tested again before each item, because an item may itself start a new hold or request the
  // exit. What is left then stays in `held`, in order.
  while (!holding() && !exiting && !held.empty()) {
    auto work = std::move(held.front());
    // Removed before it runs, so a nested release_held() goes on with the next item and does not
    // repeat this one.
    held.pop_front();
    work();
  }
}

// ---- run state ----------------------------------------------------------------

void App::Core::emit_run_event(const RunEvent& event) {
  if (on_run_event) on_run_event(*app, event);
}

// Start-up order: declared windows, setup routine, Ready event, then the work that was held. A
// window, web view or setup that fails is fatal.
void App::Core::on_ready() {
  // Declared windows exist before the setup routine looks for them.
  for (const auto& declared : config.windows) {
    auto window = app->create_window(declared.window);
    if (!window) os::die("Failed to create window " + declared.window.label + ": " + window.error().message);
    // The web view takes its window's label. fill_declared_window() relies on this when it looks
    // up and resizes the view by the window label.
    WebViewOptions view;
    view.label = declared.window.label;
    view.url = declared.url;
    view.size = declared.window.inner_size;
    view.background = declared.window.background;
    view.app_interface = declared.app_interface;
    auto added = window->add_webview(std::move(view));
    if (!added) os::die("Failed to create web view " + declared.window.label + ": " + added.error().message);
  }
  if (setup) {
    auto status = setup(*app);
    if (!status) os::die("Failed to setup app: " + status.error().message);
  }
  setup_done = true;
  // The setup routine may already have requested the exit; then the program sees no Ready event
  // and the held work is not started.
  if (exiting) return;
  // Sent before the release, so the program has seen Ready by the time held page calls reach its
  // handlers.
  emit_run_event(RunEvent{RunEventKind::Ready, std::nullopt});
  release_held();
}

// ---- second starts ----------------------------------------------------------------

Reception StartQueue::offer(SecondStart start) {
  // A closed queue answers Declined even if it was full, so Full is said only by an instance that
  // still takes starts.
  std::lock_guard lock(mutex_);
  if (closed_) return Reception::Declined;
  if (starts_.size() >= CAPACITY) return Reception::Full;
  starts_.push_back(std::move(start));
  return Reception::Taken;
}

// Empty and closed look the same to the caller: no start to run.
std::optional<SecondStart> StartQueue::take() {
  std::lock_guard lock(mutex_);
  if (closed_ || starts_.empty()) return std::nullopt;
  auto start = std::move(starts_.front());
  starts_.pop_front();
  return start;
}

// Returns how many waiting starts were thrown away. Under the same lock as offer(), so a start is
// either counted here or declined; a second close returns 0.
std::size_t StartQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  const std::size_t left = starts_.size();
  starts_.clear();
  return left;
}

// The first request wins: its code stands, and later calls, such as the last window closing during
// an exit, return at once.
void App::Core::request_exit(std::optional<int> code) {
  if (exiting) return;
  // Set before the event goes out, so a handler that requests the exit again does not recurse.
  exiting = true;
  // A missing code becomes 0 here, while the event below carries the optional unchanged, so the
  // program can tell an exit without a code from an explicit 0.
  exit_code = code.value_or(0);
  // From here a start waits to become the next instance instead.
  if (const std::size_t dropped = starts->close()) {
    std::fprintf(stderr, "single instance: the instance ends with %zu second start(s) not yet run\n", dropped);
  }
  emit_run_event(RunEvent{RunEventKind::ExitRequested, code});
  // The windows still exist here; after the loop they may not.
  if (window_state) window_state->save_all();
  backend->quit();
}

void App::Core::on_last_window_closed() { request_exit(std::nullopt); }

// ---- events to pages ------------------------------------------------------------

void App::Core::emit_to_webview(const std::string& webview, std::string_view event, const Json& payload) {
  // A script is evaluated only in a web view whose page has at least one listener for this very
  // event; for the rest the event is dropped, not stored.
  auto it = page_listeners.find(webview);
  if (it == page_listeners.end()) return;
  auto e = it->second.find(std::string(event));
  if (e == it->second.end() || e->second.empty()) return;
  (void)backend->eval(webview, dispatch_script(event, payload));
}

void App::Core::emit_to_window(const std::string& window, std::string_view event, const Json& payload) {
  // Each web view of the window is checked on its own, so one may get the event while its
  // neighbour, without a listener, does not.
  for (const auto& label : backend->webview_labels(window)) emit_to_webview(label, event, payload);
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
  nlohmann::json message{{"event", std::string(event)}, {"payload", payload}};
  // With the `replace` handler, invalid UTF-8 in a payload turns into U+FFFD; the default handler
  // would throw from dump().
  return "window.__SHELL__.__dispatch(" + message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ")";
}

// ---- backend events -----------------------------------------------------------------

void App::Core::on_window_event(const std::string& window_label, const WindowEvent& event) {
  // Before the program's handler, which may close or change the window.
  if (window_state) window_state->on_window_event(window_label, event);
  // The program's handler runs before the shell's own reaction, so on Destroyed it still finds the
  // window's entries, which are erased further down.
  if (auto it = window_handlers.find(window_label); it != window_handlers.end() && it->second) {
    auto handler = it->second;  // the handler may replace itself
    handler(event);
  }
  // A scale change counts as well: the view's bounds are logical, so the same physical size needs
  // new bounds under a new scale.
  if (event.kind == WindowEventKind::Resized || event.kind == WindowEventKind::ScaleFactorChanged) {
    fill_declared_window(window_label);
  }
  switch (event.kind) {
    case WindowEventKind::Resized:
      emit_to_window(window_label, RESIZED_EVENT, Json{{"width", event.size.width}, {"height", event.size.height}});
      break;
    case WindowEventKind::Focused:
      emit_to_window(window_label, FOCUS_EVENT, Json(event.focused));
      break;
    case WindowEventKind::Destroyed:
      // Everything kept under the window's label goes, then each of its web views with their
      // listeners, so that a later window of the same label starts without them.
      windows.erase(window_label);
      window_handlers.erase(window_label);
      for (auto it = webviews.begin(); it != webviews.end();) {
        if (it->second.window == window_label) {
          // Comes before the erase below, which invalidates `it` and the key read through it.
          page_listeners.erase(it->first);
          it = webviews.erase(it);
        } else {
          ++it;
        }
      }
      break;
    default:
      break;
  }
}

// Keeps the web view of a declared window as large as the window. Windows the program creates
// itself are left alone, as their views may be laid out differently.
void App::Core::fill_declared_window(const std::string& window_label) {
  bool declared = false;
  for (const auto& d : config.windows) declared = declared || d.window.label == window_label;
  // The window label is used as a web view label here; a declared window whose own view is gone is
  // skipped.
  if (!declared || !backend->webview_window(window_label)) return;
  auto size = backend->inner_size(window_label);
  auto scale = backend->scale_factor(window_label);
  // The scale is a divisor below, so zero or less is refused. An inner size of 1600 × 1200 at
  // scale 2 gives bounds of 800 × 600.
  if (!size || !scale || *scale <= 0) return;
  (void)backend->set_webview_bounds(window_label, LogicalPoint{0, 0},
                                    LogicalSize{size->width / *scale, size->height / *scale});
}

// Held like page calls: a hook may hand a URL to another program, which
// must not happen while the user is being asked something.
void App::Core::on_navigation(const std::string& webview_label, const NavigationRequest& request,
                              NavigationAnswer answer) {
  // The hook is looked up when this runs, which may be long after the request. If the web view is
  // gone by then, or has no hook, the navigation is allowed.
  auto decide = [this, webview_label, request, answer] {
    auto it = webviews.find(webview_label);
    if (it == webviews.end() || !it->second.on_navigation) return answer(true);
    // Called through a copy, since the hook may remove its own web view and with it the stored
    // function.
    auto hook = it->second.on_navigation;
    answer(hook(request));
  };
  // One the program asked for itself goes ahead meanwhile (a start page, the
  // app a link's route is meant for); its page loads still wait.
  if (request.by_program) return decide();
  // A refused item never runs `decide`, so the answer has to come from here, as a no.
  if (!run_or_hold_page(request.url.size(), decide)) answer(false);
}

void App::Core::on_page_load(const std::string& webview_label, const PageLoadEvent& event) {
  // Uses the queue without a limit, as a lost Started would leave the old document's listeners in
  // place. Its place in the order matters too: a "listen" held behind it belongs to the new
  // document and must survive the erase.
  run_or_hold([this, webview_label, event] {
    // A new document has none of the old one's handlers.
    if (event.state == PageLoadState::Started) page_listeners.erase(webview_label);
    auto it = webviews.find(webview_label);
    if (it == webviews.end() || !it->second.on_page_load) return;
    auto hook = it->second.on_page_load;
    hook(event);
  });
}

// Not held: pages are served even while other page work waits.
EmbeddedResponse App::Core::on_embedded_request(const std::string& url) { return serve_embedded(config, url); }

// The tray is outside any dialog's reach: its clicks wait like page calls,
// and find the tray as it is when they run.
void App::Core::on_tray_menu_item(const std::string& tray_id, const std::string& item_id) {
  run_or_hold([this, tray_id, item_id] {
    // Looked up by id at run time; a click on a tray removed in the meantime is dropped silently.
    auto it = trays.find(tray_id);
    if (it == trays.end() || !it->second.on_menu_item) return;
    auto handler = it->second.on_menu_item;
    handler(*app, item_id);
  });
}

void App::Core::on_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  // Same rule as for menu items: held, looked up when it runs, and called through a copy so the
  // handler may replace or remove its tray.
  run_or_hold([this, tray_id, event] {
    auto it = trays.find(tray_id);
    if (it == trays.end() || !it->second.on_icon_event) return;
    auto handler = it->second.on_icon_event;
    handler(*app, event);
  });
}

// ---- page calls -------------------------------------------------------------------

namespace {

// Answers one page call, from whatever thread the handler finishes on. It shares ownership of the
// backend, so a late answer still has a backend to post to.
class IpcResponder final : public Responder {
 public:
  IpcResponder(std::shared_ptr<Backend> backend, IpcReply reply) : backend_(std::move(backend)), reply_(std::move(reply)) {}
  void resolve(Json value) override { answer(true, std::move(value)); }
  void reject(std::string message) override { answer(false, Json(std::move(message))); }

 private:
  void answer(bool ok, Json value) {
    // The atomic exchange lets exactly one answer through, even when two threads race; later ones
    // are ignored.
    if (answered_.exchange(true)) return;
    if (backend_->is_main_thread()) {
      reply_(ok, value);
    } else {
      // Off the main thread the reply is posted to it, with its own copy of the callback, so it no
      // longer depends on this object.
      backend_->post([reply = reply_, ok, value = std::move(value)] { reply(ok, value); });
    }
  }
  std::shared_ptr<Backend> backend_;
  IpcReply reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

namespace {

// A page's control of its own window: it touches no program state.
bool is_window_control(const IpcMessage& message) {
  // A body that does not parse counts as no window control. It then takes the normal way, and
  // handle_ipc() refuses it there.
  auto parsed = strict_json::parse(message.body);
  if (!parsed || !parsed->is_object()) return false;
  auto cmd = parsed->find("cmd");
  return cmd != parsed->end() && cmd->is_string() && cmd->get<std::string>().starts_with("plugin:window|");
}

}  // namespace

// Three outcomes: refused at once for its size, run or queued, or refused because the queue is
// full. Both refusals reply directly, as no responder exists yet.
void App::Core::on_ipc_message(const IpcMessage& message, IpcReply reply) {
  // Before it may be held: a held message keeps its body meanwhile.
  if (message.body.size() > MAX_IPC_MESSAGE) {
    reply(false, Json("IPC message too large"));
    return;
  }
  // While the program waits for something to end (not for the user's answer
  // to a dialog), the window can still be moved, minimized and closed from
  // its title-bar page.
  if (wait_depth > 0 && ask_depth == 0 && is_window_control(message)) {
    // Overtakes calls that are already held, which run_or_hold_page() would not do. The permission
    // check in handle_ipc() still applies.
    handle_ipc(message, reply);
    return;
  }
  if (!run_or_hold_page(message.body.size(), [this, message, reply] { handle_ipc(message, reply); }))
    reply(false, Json("IPC message refused: too many are waiting"));
}

// Order matters: the form of the message, then the caller's window, then the grants, and only then
// a handler. Each failed step replies and ends the call.
void App::Core::handle_ipc(const IpcMessage& message, IpcReply reply) {
  auto parsed = strict_json::parse(message.body);
  // A parse error becomes a null value, so the test below covers bad JSON, a body that is no
  // object and a missing or non-string "cmd" with one reply.
  Json body = parsed ? std::move(parsed).value() : Json();
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
    reply(false, Json("invalid IPC message"));
    return;
  }
  const std::string command = body["cmd"].get<std::string>();
  // The window comes from the backend and not from the message body, so a page cannot name another
  // one. A web view without a window gets the same kind of refusal as a missing grant.
  auto window = backend->webview_window(message.webview_label);
  if (!window) {
    reply(false, Json(not_allowed_text(command)));
    return;
  }
  auto admitted = check_command(config.acl, CommandCaller{command, message.webview_label, *window,
                                                          message.frame_url, message.main_frame});
  if (!admitted) {
    reply(false, Json(admitted.error().message));
    return;
  }
  Invoke call;
  call.command = command;
  if (auto it = body.find("args"); it != body.end()) call.args = std::move(*it);
  call.webview_label = message.webview_label;
  call.window_label = *window;
  call.page_url = message.frame_url;
  // `reply` is moved away here; from this line on, answers must go through the responder.
  call.responder = std::make_shared<IpcResponder>(backend, std::move(reply));

  bool handled = false;
  // Names that start with "plugin:" stay with the shell's modules. An unknown one is rejected and
  // not passed on to the program's handler.
  if (command.rfind("plugin:", 0) == 0) {
    handled = handle_module_command(call);
  } else if (command_handler) {
    auto handler = command_handler;
    handled = handler(*app, call);
  }
  // False from a handler means it does not know the command. Should it have answered all the same,
  // the responder ignores this second answer.
  if (!handled) call.responder->reject(not_found_text(command));
}

namespace {

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '.')) return false;
  }
  return true;
}

// Passes on the error of a missing or mistyped argument unchanged and adds the check of the
// characters.
os::Result<std::string> event_arg(const Invoke& call) {
  auto name = string_arg(call, "event");
  if (!name) return name;
  if (!valid_event_name(name.value())) {
    return os::fail(invalid_args_text(call.command, "event",
                                      "Event name must include only alphanumeric characters, `-`, `/`, `:`, `.` and `_`."));
  }
  return name;
}

os::Result<std::uint64_t> id_arg(const Invoke& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    return os::fail(invalid_args_text(call.command, key,
                                      "command " + call.command + " missing required key " + key));
  }
  const Json& v = call.args.at(key);
  // Just non-negative integers pass: 7 is taken, while -1, 1.5 and the string "7" are refused with
  // the JSON type named in the text.
  if (!v.is_number_unsigned()) {
    return os::fail(invalid_args_text(call.command, key,
                                      std::string("invalid type: ") + v.type_name() + ", expected u64"));
  }
  return v.get<std::uint64_t>();
}

template <class T>
void answer(Responder& r, const os::Result<T>& result) {
  if (result) r.resolve(Json(result.value()));
  else r.reject(result.error().message);
}

// A status has no value to send, so success resolves to null.
void answer(Responder& r, const os::Status& status) {
  if (status) r.resolve(nullptr);
  else r.reject(status.error().message);
}

}  // namespace

// True means the call has been answered or will be by its responder; false means nothing was
// answered, and handle_ipc() rejects the command as not found.
bool App::Core::handle_module_command(Invoke& call) {
  const auto bar = call.command.find('|');
  if (bar == std::string::npos) return false;
  // The caller has checked the 7-character prefix "plugin:". In "plugin:window|close" the bar is
  // at 13, so 6 characters from 7 give "window", and the rest after the bar is "close".
  const std::string module = call.command.substr(7, bar - 7);
  const std::string name = call.command.substr(bar + 1);
  Responder& r = *call.responder;
  // Window commands act on the caller's own window whatever the page names.
  const std::string& win = call.window_label;

  if (module == "event") {
    if (name == "listen") {
      auto event = event_arg(call);
      if (!event) return r.reject(event.error().message), true;
      auto id = id_arg(call, "handler");
      if (!id) return r.reject(id.error().message), true;
      // Listeners are kept per web view, then per event. Registering the same id twice leaves one
      // entry.
      page_listeners[call.webview_label][event.value()].insert(id.value());
      // The page gets its own handler id back and passes it as "eventId" to unlisten.
      r.resolve(Json(id.value()));
      return true;
    }
    if (name == "unlisten") {
      auto event = event_arg(call);
      if (!event) return r.reject(event.error().message), true;
      auto id = id_arg(call, "eventId");
      if (!id) return r.reject(id.error().message), true;
      if (auto it = page_listeners.find(call.webview_label); it != page_listeners.end()) {
        if (auto e = it->second.find(event.value()); e != it->second.end()) {
          e->second.erase(id.value());
          // The empty set is removed with its last id, so events that nobody listens to any more
          // leave no entry behind.
          if (e->second.empty()) it->second.erase(e);
        }
      }
      // Unlistening an id that is not registered succeeds too, so a page may do it twice.
      r.resolve(nullptr);
      return true;
    }
    if (name == "emit") {
      auto event = event_arg(call);
      if (!event) return r.reject(event.error().message), true;
      // A payload left out becomes null. The emit goes to the program's listeners and not to other
      // pages.
      PageEmit emitted{event.value(), call.args.value("payload", Json()), call.webview_label, call.window_label};
      // Handlers are copied out first: one of them may add or remove listeners, which would
      // disturb a loop over `program_listeners`. A handler removed during the round is therefore
      // still called in it.
      std::vector<PageEventListener> targets;
      for (const auto& [id, listener] : program_listeners) {
        if (listener.event == emitted.event) targets.push_back(listener.handler);
      }
      // The page is answered before the handlers run, so it does not wait for them or learn how
      // they fared.
      r.resolve(nullptr);
      for (auto& handler : targets) handler(*app, emitted);
      return true;
    }
    return false;
  }

  if (module == "window") {
    auto op = [&](WindowOp o) {
      auto status = backend->window_op(win, o);
      answer(r, status);
      return true;
    };
    auto query = [&](WindowQuery q) {
      answer(r, backend->window_query(win, q));
      return true;
    };
    // Answers from the options recorded in `windows`, without asking the backend, for properties
    // that `query` does not cover.
    auto option = [&](auto get) {
      auto it = windows.find(win);
      if (it == windows.end()) r.reject("no window labelled \"" + win + "\"");
      else r.resolve(Json(get(it->second)));
      return true;
    };
    if (name == "close") {
      // Answer first: the page goes away with its window.
      r.resolve(nullptr);
      (void)backend->window_op(win, WindowOp::Close);
      return true;
    }
    if (name == "minimize") return op(WindowOp::Minimize);
    if (name == "toggle_maximize") return op(WindowOp::ToggleMaximize);
    if (name == "internal_toggle_maximize") {
      // The drag region's double click; a fixed-size window stays as it is.
      auto it = windows.find(win);
      // A window with no recorded options is treated as resizable and goes on to the toggle.
      if (it != windows.end() && !it->second.resizable) return r.resolve(nullptr), true;
      return op(WindowOp::ToggleMaximize);
    }
    if (name == "start_dragging") return op(WindowOp::StartDragging);
    if (name == "is_maximized") return query(WindowQuery::Maximized);
    if (name == "is_minimized") return query(WindowQuery::Minimized);
    if (name == "is_focused") return query(WindowQuery::Focused);
    if (name == "is_visible") return query(WindowQuery::Visible);
    if (name == "is_resizable") return option([](const WindowOptions& o) { return o.resizable; });
    if (name == "is_decorated") return option([](const WindowOptions& o) { return o.decorations; });
    if (name == "is_always_on_top") return option([](const WindowOptions& o) { return o.always_on_top; });
    if (name == "inner_size") {
      auto size = backend->inner_size(win);
      if (!size) r.reject(size.error().message);
      else r.resolve(Json{{"width", size->width}, {"height", size->height}});
      return true;
    }
    if (name == "outer_position") {
      auto pos = backend->outer_position(win);
      if (!pos) r.reject(pos.error().message);
      else r.resolve(Json{{"x", pos->x}, {"y", pos->y}});
      return true;
    }
    if (name == "scale_factor") return answer(r, backend->scale_factor(win)), true;
    if (name == "title") return answer(r, backend->title(win)), true;
    return false;
  }

  if (module == "app") {
    // These values come from the static configuration, so the answers do not depend on the calling
    // window.
    const auto& id = config.identity;
    if (name == "version") return r.resolve(Json(id.version)), true;
    if (name == "name") return r.resolve(Json(id.product_name)), true;
    if (name == "identifier") return r.resolve(Json(id.identifier)), true;
    return false;
  }
  return false;
}

// ---- opener ----------------------------------------------------------------------

os::Status App::Core::open_url(const std::string& text) {
  // Checked first, so without the service no URL is even parsed, whatever its scheme.
  if (!opener_registered) return os::fail("the opener service is not registered");
  auto parsed = url::parse(text);
  // The scheme is compared after parsing, not as a prefix of the raw text. A "file:" URL or text
  // that does not parse gives the same error.
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https" && parsed->scheme() != "mailto")) {
    return os::fail("Not allowed to open url " + text);
  }
  // The serialised form: no stray blanks or control bytes reach the opener.
  const std::string href = parsed->href();
  // Order of choice: the launcher if one is set, then the backend, then the system's own opener.
  if (launcher) return launcher(href);
  // An empty optional means the backend leaves the URL to the code below; a status, even a failed
  // one, is final.
  if (auto handled = backend->open_url(href)) return *handled;
#ifdef _WIN32
  return open_with_system(href);
#else
  return launch_detached("/usr/bin/xdg-open", {href});
#endif
}

// Success means just that the program started. Its exit status is not reported, since nobody waits
// for it but the reaper thread.
os::Status launch_detached(const std::filesystem::path& program, std::vector<std::string> args) {
  os::ProcessOptions options;
  options.program = program;
  options.args = std::move(args);
  options.capture_stdout = false;
  auto child = os::Child::start(options);
  if (!child) return child.error();
  // os::Child kills its process when dropped; a reaper thread owns it until
  // the program ends by itself.
  std::thread([child = std::move(child.value())]() mutable { child.wait(); }).detach();
  return {};
}

}  // namespace shell
