/*
 * Keeps the overlay window in step with what the backend wants. A background thread polls, posts
 * the window work to the main thread through the PollerGroup and reports back whether the overlay
 * is visible. Stop takes the reverse route: from the main thread to a thread of its own for the
 * request, then back to close the window and answer.
 */
#include "src/local/overlay.hpp"

#include <optional>

#include "src/local/local_http.hpp"
#include "src/local/local_windows.hpp"

namespace tavo {

bool show_overlay(shell::App& app, const MonitorQuery& primary_monitor) {
  const std::string label(OVERLAY_LABEL);
  if (auto window = app.window(label)) {
    auto visible = window->is_visible();
    // A failed visibility query counts as hidden, so show() is called then too.
    if (!visible || !*visible) (void)window->show();
    (void)window->set_always_on_top(true);
    // Asked again after show(), because the caller reports the actual state to the backend, not
    // the attempt.
    auto now = window->is_visible();
    return now && *now;
  }

  std::optional<PrimaryMonitor> monitor = primary_monitor ? primary_monitor(app) : std::nullopt;
  shell::WindowOptions options;
  options.label = label;
  options.title = "Tavo is in control";
  options.inner_size = {OVERLAY_WIDTH, OVERLAY_HEIGHT};
  options.position = shell::LogicalPoint{overlay_x(monitor), OVERLAY_TOP};
  options.skip_taskbar = true;
  options.resizable = false;
  options.decorations = false;
  options.always_on_top = true;
  // The strip appears over other work without taking the keyboard from it.
  options.focused = false;
  auto window = app.create_window(options);
  if (!window) return false;

  shell::WebViewOptions view;
  view.label = label;
  view.url = "overlay.html";
  view.size = {OVERLAY_WIDTH, OVERLAY_HEIGHT};
  view.app_interface = true;
  // A window without its page would be found by label on the next poll and pass for a working
  // overlay, so it is closed and the next poll can try anew.
  if (!window->add_webview(view)) {
    (void)window->close();
    return false;
  }
  return true;
}

void close_overlay(shell::App& app) {
  if (auto window = app.window(std::string(OVERLAY_LABEL))) (void)window->close();
}

void overlay_stop(shell::App& app, OverlayStopAnswer answer) {
  auto windows = app.state<LocalWindows>();
  auto backend = windows ? windows->backend() : std::nullopt;
  if (!backend) return answer(os::fail("Local Mode isn't running"));
  // The backend may be slow to answer; the window must not wait for it.
  auto ask = [group = windows->group(), backend = *backend, answer] {
    bool stopped = local_http(backend.port, backend.token, "POST", OVERLAY_STOP_PATH, "{}").has_value();
    shell::App* app = &group->app();
    (void)group->post([app, stopped, answer] {
      if (!stopped) return answer(os::fail("the local backend didn't answer"));
      close_overlay(*app);
      answer(shell::Json(nullptr));
    });
  };
  // `ask` holds its own copy of `answer`, so the callback is still usable here when no thread
  // could be started.
  if (!run_detached(ask)) answer(os::fail("the local backend didn't answer"));
}

void poll_overlay_once(const PollerContext& context) {
  // Starts as true so that a single poll closes an overlay left from earlier.
  bool may_be_shown = true;
  poll_overlay_once(context, may_be_shown);
}

void poll_overlay_once(const PollerContext& context, bool& may_be_shown) {
  auto body = local_http(context.port, context.token, "GET", OVERLAY_PATH, std::nullopt);
  auto answer = body ? parse_backend_json(*body) : std::nullopt;
  shell::App* app = &context.group->app();
  // A failed request or unreadable answer closes the overlay just like a clear "not wanted".
  if (!answer || !overlay_wanted(*answer)) {
    // Only this poller opens the overlay: once closed it stays closed, and
    // the idle main thread need not be woken every second to close it again.
    if (may_be_shown && context.group->post([app] { close_overlay(*app); })) may_be_shown = false;
    return;
  }
  may_be_shown = true;
  auto shown = context.group->post([app, query = context.primary_monitor] { return show_overlay(*app, query); });
  // A time-out, a refused post and a dropped task are all reported as not visible.
  bool visible = take_within(shown, context.timings.overlay_wait).value_or(false);
  (void)local_http(context.port, context.token, "POST", OVERLAY_PATH, overlay_report_body(visible));
}

void poll_overlay(PollerContext context) {
  bool may_be_shown = true;
  // Polls before the first sleep, so the overlay need not wait an interval to appear.
  do {
    poll_overlay_once(context, may_be_shown);
  } while (context.group->sleep_for(context.timings.overlay_interval));
}

void spawn_overlay_poller(PollerContext context) {
  spawn_poller_thread([context = std::move(context)]() mutable { poll_overlay(std::move(context)); });
}

}  // namespace tavo
