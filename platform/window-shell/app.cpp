// App, its handles and front-ends, and the builder: thin forwarding to the
// backend, with the rules that are the same on every backend.
#include "platform/window-shell/app.hpp"

#include <thread>

#include "platform/os/display_text.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/program.hpp"
#include "platform/url/url.hpp"
#include "platform/window-shell/backend.hpp"
#include "platform/window-shell/bridge.hpp"
#include "platform/window-shell/core.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/services/desktop_services.hpp"

namespace shell {

namespace {

os::Error no_window(const std::string& label) { return os::fail("no window labelled \"" + label + "\""); }
os::Error no_webview(const std::string& label) { return os::fail("no web view labelled \"" + label + "\""); }

}  // namespace

// ---- arguments ----------------------------------------------------------------

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

os::Result<std::string> string_arg(const Invoke& call, std::string_view key) {
  const std::string k(key);
  if (!call.args.is_object() || !call.args.contains(k)) {
    return os::fail(invalid_args_text(call.command, key,
                                      "command " + call.command + " missing required key " + k));
  }
  const Json& v = call.args.at(k);
  if (!v.is_string()) {
    return os::fail(invalid_args_text(call.command, key,
                                      std::string("invalid type: ") + v.type_name() + ", expected a string"));
  }
  return v.get<std::string>();
}

// ---- web views ------------------------------------------------------------------

os::Status WebView::navigate(const std::string& url) { return app_->backend().navigate(label_, url); }
os::Result<std::string> WebView::url() const { return app_->backend().webview_url(label_); }
os::Status WebView::eval(const std::string& script) { return app_->backend().eval(label_, script); }
os::Status WebView::emit(const std::string& event, const Json& payload) {
  if (!app_->backend().webview_window(label_)) return no_webview(label_);
  app_->core().emit_to_webview(label_, event, payload);
  return {};
}
os::Status WebView::set_position(LogicalPoint position) {
  return app_->backend().set_webview_bounds(label_, position, std::nullopt);
}
os::Status WebView::set_size(LogicalSize size) { return app_->backend().set_webview_bounds(label_, std::nullopt, size); }
os::Status WebView::set_background(Rgba colour) { return app_->backend().set_webview_background(label_, colour); }
os::Status WebView::raise() { return app_->backend().raise_webview(label_); }
os::Result<std::string> WebView::picture_url() const {
  auto png = app_->backend().webview_picture(label_);
  if (!png) return png.error();
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/png;base64,";
  out.reserve(out.size() + (png->size() + 2) / 3 * 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(png->data());
  std::size_t i = 0;
  for (; i + 2 < png->size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += {DIGITS[v >> 18], DIGITS[v >> 12 & 63], DIGITS[v >> 6 & 63], DIGITS[v & 63]};
  }
  if (const std::size_t rest = png->size() - i) {
    const unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += {DIGITS[v >> 18], DIGITS[v >> 12 & 63], rest == 2 ? DIGITS[v >> 6 & 63] : '=', '='};
  }
  return out;
}
os::Status WebView::show() { return app_->backend().set_webview_visible(label_, true); }
os::Status WebView::hide() { return app_->backend().set_webview_visible(label_, false); }
os::Status WebView::close() {
  auto status = app_->backend().close_webview(label_);
  if (status) {
    app_->core().webviews.erase(label_);
    app_->core().page_listeners.erase(label_);
  }
  return status;
}
os::Result<std::vector<Cookie>> WebView::cookies_for_url(const std::string& url) const {
  return app_->backend().cookies_for_url(label_, url);
}

// ---- windows ----------------------------------------------------------------------

os::Result<PhysicalSize> Window::inner_size() const { return app_->backend().inner_size(label_); }
os::Result<PhysicalPosition> Window::outer_position() const { return app_->backend().outer_position(label_); }
os::Result<double> Window::scale_factor() const { return app_->backend().scale_factor(label_); }
os::Status Window::set_title(const std::string& title) { return app_->backend().set_title(label_, title); }
os::Result<std::string> Window::title() const { return app_->backend().title(label_); }
os::Status Window::set_size(LogicalSize size) { return app_->backend().set_window_size(label_, size); }
os::Status Window::set_position(LogicalPoint position) { return app_->backend().set_window_position(label_, position); }
os::Status Window::set_always_on_top(bool on) {
  auto status = app_->backend().set_always_on_top(label_, on);
  if (status) {
    auto it = app_->core().windows.find(label_);
    if (it != app_->core().windows.end()) it->second.always_on_top = on;
  }
  return status;
}
os::Status Window::show() { return app_->backend().window_op(label_, WindowOp::Show); }
os::Status Window::hide() { return app_->backend().window_op(label_, WindowOp::Hide); }
os::Status Window::unminimize() { return app_->backend().window_op(label_, WindowOp::Unminimize); }
os::Status Window::minimize() { return app_->backend().window_op(label_, WindowOp::Minimize); }
os::Status Window::set_focus() { return app_->backend().window_op(label_, WindowOp::Focus); }
os::Result<bool> Window::is_focused() const { return app_->backend().window_query(label_, WindowQuery::Focused); }
os::Result<bool> Window::is_visible() const { return app_->backend().window_query(label_, WindowQuery::Visible); }
os::Result<bool> Window::is_minimized() const { return app_->backend().window_query(label_, WindowQuery::Minimized); }
os::Status Window::toggle_maximize() { return app_->backend().window_op(label_, WindowOp::ToggleMaximize); }
os::Result<bool> Window::is_maximized() const { return app_->backend().window_query(label_, WindowQuery::Maximized); }
os::Status Window::start_dragging() { return app_->backend().window_op(label_, WindowOp::StartDragging); }
os::Status Window::close() { return app_->backend().window_op(label_, WindowOp::Close); }

os::Result<WebView> Window::add_webview(WebViewOptions options) {
  auto& core = app_->core();
  if (!core.backend->has_window(label_)) return no_window(label_);
  if (options.label.empty()) return os::fail("a web view needs a label");
  if (core.backend->webview_window(options.label)) {
    return os::fail("a web view labelled \"" + options.label + "\" already exists");
  }
  // A URL without a scheme names an embedded page; an empty one loads no page.
  if (!options.url.empty() && !url::parse(options.url)) {
    std::string page = options.url;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    options.url = embedded_url(page);
  }
  core.webviews[options.label] = App::Core::WebViewHooks{label_, options.on_navigation, options.on_page_load};
  auto status = core.backend->create_webview(label_, options);
  if (!status) {
    core.webviews.erase(options.label);
    return status.error();
  }
  return WebView(app_, label_, options.label);
}

std::optional<WebView> Window::webview(const std::string& label) const {
  auto window = app_->backend().webview_window(label);
  if (!window || *window != label_) return std::nullopt;
  return WebView(app_, label_, label);
}

std::vector<WebView> Window::webviews() const {
  std::vector<WebView> out;
  for (auto& label : app_->backend().webview_labels(label_)) out.emplace_back(app_, label_, label);
  return out;
}

void Window::on_event(WindowEventHandler handler) { app_->core().window_handlers[label_] = std::move(handler); }

// ---- dialogs, tray, services ----------------------------------------------------------

namespace {

// Longer messages are damage, not something a person reads in a dialog.
constexpr std::size_t DIALOG_TEXT_LIMIT = 4000;

// Whatever a caller put together, a dialog's own lines are the only ones it
// shows: a value from outside that slipped through cannot add one, reorder
// the text or flood the screen.
MessageDialog as_shown(MessageDialog dialog) {
  dialog.title = os::display_text(dialog.title);
  std::string_view text = dialog.text;
  const bool cut = os::character_count(text) > DIALOG_TEXT_LIMIT;
  if (cut) text = os::first_characters(text, DIALOG_TEXT_LIMIT);
  dialog.text = os::escape_display_controls_but_line_feeds(text) + (cut ? "\u2026" : "");
  for (auto& label : dialog.buttons) label = os::display_text(label);
  return dialog;
}

}  // namespace

void Dialogs::show(MessageDialog dialog, std::function<void(std::optional<std::size_t>)> on_answer) {
  if (!app_->is_main_thread()) {
    app_->post_to_main([app = app_, dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
      app->dialogs().show(std::move(dialog), std::move(on_answer));
    });
    return;
  }
  app_->backend().show_message(as_shown(std::move(dialog)), [on_answer = std::move(on_answer)](std::optional<std::size_t> answer) {
    if (on_answer) on_answer(answer);
  });
}

std::optional<std::size_t> Dialogs::ask(MessageDialog dialog) {
  if (!app_->is_main_thread()) {
    auto answer = app_->post_to_main([app = app_, dialog = std::move(dialog)] { return app->dialogs().ask(dialog); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the loop ended first
    }
  }
  auto& core = app_->core();
  ++core.ask_depth;
  auto answer = core.backend->ask(as_shown(std::move(dialog)));
  --core.ask_depth;
  if (core.ask_depth == 0) core.release_held_later();
  return answer;
}

os::Status Tray::create(TrayOptions options) {
  auto& core = app_->core();
  if (options.id.empty()) return os::fail("a tray icon needs an id");
  if (core.trays.count(options.id)) return os::fail("a tray icon \"" + options.id + "\" already exists");
  auto status = core.backend->create_tray(options);
  if (status) core.trays[options.id] = std::move(options);
  return status;
}

std::optional<TrayItemHandle> Tray::item(const std::string& tray_id, const std::string& item_id) const {
  auto& core = app_->core();
  auto it = core.trays.find(tray_id);
  if (it == core.trays.end()) return std::nullopt;
  for (const auto& item : it->second.menu) {
    if (item.id == item_id) return TrayItemHandle(app_, tray_id, item_id);
  }
  return std::nullopt;
}

namespace {
template <class F>
void on_main(App* app, F f) {
  if (app->is_main_thread()) {
    f();
  } else {
    (void)app->post_to_main(std::move(f));
  }
}
}  // namespace

void Tray::set_tooltip(const std::string& tray_id, const std::string& tooltip) const {
  on_main(app_, [app = app_, tray_id, tooltip] { app->backend().set_tray_tooltip(tray_id, tooltip); });
}

void Tray::remove(const std::string& tray_id) const {
  on_main(app_, [app = app_, tray_id] {
    app->core().trays.erase(tray_id);
    app->backend().remove_tray(tray_id);
  });
}

void TrayItemHandle::set_label(const std::string& label) const {
  on_main(app_, [app = app_, tray = tray_, item = item_, label] {
    app->backend().set_tray_item(tray, item, label, std::nullopt, std::nullopt);
  });
}
void TrayItemHandle::set_checked(bool checked) const {
  on_main(app_, [app = app_, tray = tray_, item = item_, checked] {
    app->backend().set_tray_item(tray, item, std::nullopt, checked, std::nullopt);
  });
}
void TrayItemHandle::set_enabled(bool enabled) const {
  on_main(app_, [app = app_, tray = tray_, item = item_, enabled] {
    app->backend().set_tray_item(tray, item, std::nullopt, std::nullopt, enabled);
  });
}

static os::Error no_autostart() { return os::fail("the autostart service is not registered"); }

os::Result<bool> Autostart::is_enabled() const {
  auto& service = app_->core().autostart;
  if (!service) return no_autostart();
  return service->is_enabled();
}
os::Status Autostart::enable() const {
  auto& service = app_->core().autostart;
  if (!service) return no_autostart();
  return service->enable();
}
os::Status Autostart::disable() const {
  auto& service = app_->core().autostart;
  if (!service) return no_autostart();
  return service->disable();
}

os::Status Opener::open_url(const std::string& url) const { return app_->core().open_url(url); }

// ---- the application ----------------------------------------------------------------

App::App(std::unique_ptr<Core> core) : core_(std::move(core)) {}
App::~App() = default;

Backend& App::backend() { return *core_->backend; }
App::Core& App::core() { return *core_; }
const AppConfig& App::config() const { return core_->config; }
const std::vector<std::string>& App::args() const { return core_->args; }
const App::Paths& App::paths() const { return core_->paths; }
bool App::is_main_thread() const { return core_->backend->is_main_thread(); }

WaitEnd App::wait_on_main(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!is_main_thread()) {
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return WaitEnd::TimedOut;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WaitEnd::Done;
  }
  auto& core = *core_;
  if (done()) return WaitEnd::Done;
  if (core.exiting) return WaitEnd::Exiting;
  ++core.wait_depth;
  core.backend->run_until([&] { return core.exiting || done(); }, deadline);
  --core.wait_depth;
  if (!core.holding()) core.release_held_later();
  if (done()) return WaitEnd::Done;
  return core.exiting ? WaitEnd::Exiting : WaitEnd::TimedOut;
}

void App::wake_main() { core_->backend->wake(); }

bool App::is_exiting() const { return core_->exiting; }

void App::post(std::function<void()> work) {
  auto queue = core_->posts;
  {
    std::unique_lock lock(queue->mutex);
    if (queue->closed) {
      lock.unlock();
      work = nullptr;  // destroyed unrun: a waiting future breaks
      return;
    }
    queue->items.push_back(std::move(work));
  }
  // When the backend refuses, the item stays queued until the queue closes.
  (void)core_->backend->post([queue] { queue->run_one(); });
}

os::Result<Window> App::create_window(WindowOptions options) {
  if (options.label.empty()) return os::fail("a window needs a label");
  if (core_->backend->has_window(options.label)) {
    return os::fail("a window labelled \"" + options.label + "\" already exists");
  }
  if (core_->window_state) core_->window_state->prepare(options);
  auto status = core_->backend->create_window(options);
  if (!status) return status.error();
  core_->windows[options.label] = options;
  if (core_->window_state) core_->window_state->restore(options.label);
  return Window(this, options.label);
}

std::optional<Window> App::window(const std::string& label) {
  if (!core_->backend->has_window(label)) return std::nullopt;
  return Window(this, label);
}

std::vector<Window> App::windows() {
  std::vector<Window> out;
  for (auto& label : core_->backend->window_labels()) out.emplace_back(this, label);
  return out;
}

std::optional<MonitorInfo> App::primary_monitor() const { return core_->backend->primary_monitor(); }

std::optional<WebView> App::webview(const std::string& label) {
  auto window = core_->backend->webview_window(label);
  if (!window) return std::nullopt;
  return WebView(this, *window, label);
}

std::uint64_t App::listen(std::string event, PageEventListener handler) {
  auto id = core_->next_listener++;
  core_->program_listeners[id] = Core::ProgramListener{std::move(event), std::move(handler)};
  return id;
}

void App::unlisten(std::uint64_t id) { core_->program_listeners.erase(id); }

bool App::handed_over() const { return core_->handed_over; }

int App::run(RunEventHandler on_event) {
  auto& core = *core_;
  if (core.ran) os::die("App::run called twice");
  core.ran = true;
  if (core.handed_over) return 0;
  core.on_run_event = std::move(on_event);
  {
    std::lock_guard lock(core.posts->mutex);
    core.posts->core = &core;
  }
  core.backend->run([&core] { core.on_ready(); });
  // No start is taken from here on: one that arrives while the exit hook
  // runs waits for the channel and becomes the next instance.
  if (core.instance) core.instance->stop_listening();
  core.posts->close();
  core.held.clear();  // their futures break instead of hanging
  core.emit_run_event(RunEvent{RunEventKind::Exit, core.exit_code});
  if (core.window_state) (void)core.window_state->store().flush();
  // Give up the channel first, or the new process would hand itself to us.
  if (core.instance) core.instance->release();
  if (core.restart_requested) {
    std::vector<std::string> rest;
    if (core.args.size() > 1) rest.assign(core.args.begin() + 1, core.args.end());
    // Not an os::Child: on Windows that one ends with its owner's job, so the
    // new process would die with this one.
    os::ProgramOptions options;
    options.program = os::executable_path();
    options.args = std::move(rest);
    auto started = os::Program::start(options);
    if (!started) std::fprintf(stderr, "restart failed: %s\n", os::describe(started.error()).c_str());
  }
  return core.exit_code;
}

void App::exit(int code) {
  if (!is_main_thread()) {
    (void)post_to_main([this, code] { core_->request_exit(code); });
    return;
  }
  core_->request_exit(code);
}

void App::restart() {
  if (!is_main_thread()) {
    (void)post_to_main([this] { restart(); });
    return;
  }
  core_->restart_requested = true;
  core_->request_exit(0);
}

// ---- the builder -----------------------------------------------------------------------

struct Builder::Registration {
  std::string name;
  SecondInstanceHandler on_second_instance;
  WindowStateOptions window_state;
  CommandHandler command_handler;
  std::vector<std::string> launch_args;
  SetupHandler setup;
};

Builder::Builder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
  auto r = std::make_shared<Registration>();
  r->name = "single-instance";
  r->on_second_instance = std::move(on_second_instance);
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::window_state(WindowStateOptions options) {
  auto r = std::make_shared<Registration>();
  r->name = "window-state";
  r->window_state = std::move(options);
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::opener() {
  auto r = std::make_shared<Registration>();
  r->name = "opener";
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
  auto r = std::make_shared<Registration>();
  r->name = "command-handler";
  r->command_handler = std::move(handler);
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::dialogs() {
  auto r = std::make_shared<Registration>();
  r->name = "dialogs";
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::updater() {
  auto r = std::make_shared<Registration>();
  r->name = "updater";
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::autostart(std::vector<std::string> launch_args) {
  auto r = std::make_shared<Registration>();
  r->name = "autostart";
  r->launch_args = std::move(launch_args);
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  auto r = std::make_shared<Registration>();
  r->name = "setup";
  r->setup = std::move(handler);
  registrations_.push_back(std::move(r));
  return *this;
}
Builder& Builder::service_hooks(ServiceHooks hooks) {
  hooks_ = std::move(hooks);
  return *this;
}
Builder& Builder::launcher(UrlLauncher launcher) {
  launcher_ = std::move(launcher);
  return *this;
}

os::Result<std::unique_ptr<App>> Builder::build(AppConfig config, std::vector<std::string> args) {
  if (!backend_) return os::fail("no window shell backend");
  if (config.identity.identifier.empty()) return os::fail("the configuration names no application identifier");
  auto core = std::make_unique<App::Core>();
  core->backend = backend_;
  core->config = std::move(config);
  core->args = std::move(args);
  core->hooks = hooks_;
  // Services without a hook of the program's own reach the desktop.
  const ServiceHooks desktop = desktop_service_hooks();
  if (!core->hooks.single_instance) core->hooks.single_instance = desktop.single_instance;
  if (!core->hooks.window_state) core->hooks.window_state = desktop.window_state;
  if (!core->hooks.autostart) core->hooks.autostart = desktop.autostart;
  core->launcher = launcher_;
  auto folders = os::app_folders(core->config.identity.identifier);
  core->paths = App::Paths{folders.local_data, folders.roaming_data, folders.resource};
  auto* raw = core.get();
  std::unique_ptr<App> app(new App(std::move(core)));
  raw->app = app.get();

  // The single-instance service decides before the backend starts, so that
  // a second start ends without opening the display.
  for (const auto& r : registrations_) {
    if (r->name != "single-instance") continue;
    if (raw->hooks.single_instance) {
      if (auto status = raw->hooks.single_instance(*app, r->on_second_instance); !status) {
        return os::fail(r->name + ": " + status.error().message);
      }
    }
    raw->services.push_back(r->name);
    break;
  }
  if (raw->handed_over) return app;

  if (auto status = backend_->init(*raw, raw->config); !status) return status.error();
  if (raw->config.global_bridge) backend_->set_bridge_script(std::string(bridge_script()));

  // The others in order of registration.
  for (const auto& r : registrations_) {
    os::Status status;
    if (r->name == "single-instance") {
      continue;
    } else if (r->name == "window-state") {
      if (raw->hooks.window_state) status = raw->hooks.window_state(*app, r->window_state);
    } else if (r->name == "opener") {
      raw->opener_registered = true;
    } else if (r->name == "command-handler") {
      raw->command_handler = r->command_handler;
    } else if (r->name == "updater") {
      if (raw->hooks.updater) status = raw->hooks.updater(*app);
    } else if (r->name == "autostart") {
      if (raw->hooks.autostart) {
        auto service = raw->hooks.autostart(*app, r->launch_args);
        if (service) raw->autostart = service.value();
        else status = service.error();
      }
    } else if (r->name == "setup") {
      raw->setup = r->setup;
    }
    if (!status) return os::fail(r->name + ": " + status.error().message);
    raw->services.push_back(r->name);
  }
  return app;
}

}  // namespace shell
