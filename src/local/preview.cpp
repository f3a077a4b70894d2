/*
 * Mirrors the backend's list of previews as windows. Each poll fetches the list off the main
 * thread, compares it with the last one and posts a sync that closes unlisted windows and opens
 * missing ones. The poller then reports the open ids, while a destroyed window reports itself
 * through its event handler. PreviewPollState carries what was listed and whether windows may be
 * open from one poll to the next.
 */
#include "src/local/preview.hpp"

#include "src/local/local_http.hpp"

namespace tavo {

void close_stale_previews(shell::App& app, const std::set<std::string>& keep) {
  for (auto& window : app.windows()) {
    const std::string& label = window.label();
    // Windows without the prefix, such as the overlay, are not previews and stay untouched.
    if (label.size() < PREVIEW_LABEL_PREFIX.size() || label.compare(0, PREVIEW_LABEL_PREFIX.size(), PREVIEW_LABEL_PREFIX) != 0) {
      continue;
    }
    std::string id = label.substr(PREVIEW_LABEL_PREFIX.size());
    // An empty keep set closes every preview.
    if (keep.empty() || !keep.count(id)) (void)window.close();
  }
}

bool open_preview_window(shell::App& app, const std::string& id, const url::Url& url, std::uint16_t preview_port,
                         std::uint16_t backend_port, const std::string& token, bool to_front) {
  // Ids come validated; a label is never built from anything else.
  if (!is_preview_id(id)) return false;
  const std::string label = preview_label(id);
  if (auto existing = app.window(label)) {
    // Otherwise left as the user left it: showing and focusing it on every
    // cycle would take the keyboard from whatever they work in.
    if (to_front) {
      (void)existing->show();
      (void)existing->set_focus();
    }
    // An existing window counts as opened, so its id is reported to the backend again on each
    // poll.
    return true;
  }

  shell::WindowOptions options;
  options.label = label;
  options.title = preview_title(preview_port);
  options.inner_size = {PREVIEW_WIDTH, PREVIEW_HEIGHT};
  options.min_inner_size = shell::LogicalSize{PREVIEW_MIN_WIDTH, PREVIEW_MIN_HEIGHT};
  options.visible = true;
  options.focused = true;
  auto window = app.create_window(options);
  if (!window) return false;

  shell::WebViewOptions view;
  view.label = label;
  view.url = url.href();
  view.size = {PREVIEW_WIDTH, PREVIEW_HEIGHT};
  // A preview shows its own server only and opens no windows.
  view.on_navigation = [preview_port](const shell::NavigationRequest& request) {
    // Runs for each navigation, with the port copied in, as it is called long after this function
    // has returned.
    return !request.new_window && preview_url_allowed(request.url, preview_port);
  };
  // Without this close, the empty window would be found by its label on the next poll and reported
  // as an open preview.
  if (!window->add_webview(view)) {
    (void)window->close();
    return false;
  }
  // The handler outlives this call, so it owns copies of id, port and token; only the App is held
  // by pointer.
  window->on_event([context = PreviewWindowContext{&app, id, backend_port, token}](const shell::WindowEvent& event) {
    on_preview_window_event(context, event);
  });
  return true;
}

void on_preview_window_event(const PreviewWindowContext& context, const shell::WindowEvent& event) {
  const std::string label = preview_label(context.id);
  switch (event.kind) {
    case shell::WindowEventKind::Resized:
    case shell::WindowEventKind::ScaleFactorChanged: {
      auto window = context.app->window(label);
      auto view = context.app->webview(label);
      // Window and view are looked up anew for each event, and either may already be gone.
      if (!window || !view) return;
      auto size = window->inner_size();
      auto scale = window->scale_factor();
      // Written as !(scale > 0) so that NaN is refused along with zero and negatives before the
      // division below. An inner size of 1800 x 1200 at scale 1.5 gives a view of 1200 x 800.
      if (!size || !scale || !(*scale > 0)) return;
      (void)view->set_size({size->width / *scale, size->height / *scale});
      return;
    }
    case shell::WindowEventKind::Destroyed:
      // Off the main thread: a slow backend must not hold the windows. A
      // report that can't get a thread is dropped, like a failed one.
      (void)run_detached([port = context.backend_port, token = context.token, id = context.id] {
        (void)local_http(port, token, "POST", preview_report_path(id), preview_report_body(false));
      });
      return;
    default:
      return;
  }
}

std::vector<std::string> sync_preview_windows(shell::App& app, const std::vector<PreviewItem>& items,
                                              const std::set<std::string>& keep, const std::set<std::string>& fresh,
                                              std::uint16_t port, const std::string& token) {
  // Runs on the main thread, as it touches windows; the requests to the backend stay with the
  // poller.
  close_stale_previews(app, keep);
  std::vector<std::string> opened;
  for (const auto& item : items) {
    if (open_preview_window(app, item.id, item.url, item.port, port, token, fresh.count(item.id) > 0))
      opened.push_back(item.id);
  }
  return opened;
}

void poll_preview_once(const PollerContext& context) {
  // With an empty state every listed id counts as new, so a single poll brings all listed previews
  // to the front.
  PreviewPollState state;
  poll_preview_once(context, state);
}

void poll_preview_once(const PollerContext& context, PreviewPollState& state) {
  auto body = local_http(context.port, context.token, "GET", PREVIEW_LIST_PATH, std::nullopt);
  // Returning before the state changes keeps the windows through a failed request. The ids also
  // stay known, so the next good answer doesn't pull them all to the front.
  if (!body) return;
  auto answer = parse_backend_json(*body);
  if (!answer) return;
  std::vector<PreviewItem> items = preview_items(*answer);
  std::set<std::string> keep, fresh;
  for (const auto& item : items) {
    keep.insert(item.id);
    // New means absent from the previous list: after {a}, a list of {a, b} makes only b fresh. An
    // id that drops out for one poll and returns is fresh again.
    if (!state.listed.count(item.id)) fresh.insert(item.id);
  }
  // Must follow the loop, which compares with the old list, and precede the post, which moves keep
  // away.
  state.listed = keep;
  // Only this poller opens previews: with none listed and all closed, the
  // idle main thread need not be woken every second to close nothing.
  if (items.empty() && !state.may_be_open) return;

  shell::App* app = &context.group->app();
  // Taken now because items is moved into the task below.
  const bool closes_all = items.empty();
  auto task = context.group->post([app, items = std::move(items), keep = std::move(keep), fresh = std::move(fresh),
                                   port = context.port, token = context.token] {
    return sync_preview_windows(*app, items, keep, fresh, port, token);
  });
  // Cleared only when a task that closes everything was accepted. If the group refused it, or the
  // list had items, the next empty list posts a close again.
  state.may_be_open = !(closes_all && task);
  auto opened = take_within(task, context.timings.task_wait);
  // On a time-out nothing is reported, though the task may still run later; the next poll then
  // finds the windows and reports them.
  if (!opened) return;
  for (const auto& id : *opened) {
    (void)local_http(context.port, context.token, "POST", preview_report_path(id), preview_report_body(true));
  }
}

void poll_preview_windows(PollerContext context) {
  PreviewPollState state;
  // The state lives as long as the loop, so "fresh" always refers to the last list this thread
  // received.
  do {
    poll_preview_once(context, state);
  } while (context.group->sleep_for(context.timings.preview_interval));
}

void spawn_preview_poller(PollerContext context) {
  spawn_poller_thread([context = std::move(context)]() mutable { poll_preview_windows(std::move(context)); });
}

}  // namespace tavo
