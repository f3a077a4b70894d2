#include "src/local/sidecar.hpp"

#include <cstdio>
#include <filesystem>

#include "platform/os/files.hpp"
#include "src/local/local_http.hpp"

namespace tavo {

namespace {

// The dock's pages never open windows and never leave the web (or about:blank).
bool dock_navigation(const shell::NavigationRequest& request) {
  return !request.new_window && dock_url_allowed(request.url);
}

// The dock's own profile folder, made when missing; the reason when it
// can't be made.
os::Result<std::filesystem::path> dock_profile(shell::App& app) {
  const auto& roaming = app.paths().roaming_data;
  if (roaming.empty()) return os::fail("the per-user data folder is unknown");
  auto folder = roaming / std::string(DOCK_PROFILE_FOLDER);
  // The OS layer's message names the folder.
  if (auto made = os::create_directories(folder); !made) return made.error();
  return folder;
}

// The dock is shown all the same; only its pages' data is lost on close.
void use_ephemeral_profile(shell::WebViewOptions& options, const std::string& reason, LastDockUrl& last_dock_url) {
  options.ephemeral_profile = true;
  std::lock_guard lock(last_dock_url.mutex);
  if (last_dock_url.warned) return;
  last_dock_url.warned = true;
  std::fprintf(stderr, "Tavo: the sidecar dock's profile folder is unusable (%s); its pages keep nothing on disk.\n",
               reason.c_str());
}

}  // namespace

void apply_dock_state(shell::App& app, const Json& answer, LastDockUrl& last_dock_url) {
  sync_sidecar_dock(app, dock_request(answer), last_dock_url);
}

void sync_sidecar_dock(shell::App& app, const std::optional<DockRequest>& request, LastDockUrl& last_dock_url) {
  const std::string label(DOCK_LABEL);
  if (!request) {
    if (auto dock = app.webview(label)) (void)dock->close();
    std::lock_guard lock(last_dock_url.mutex);
    last_dock_url.text.clear();
    return;
  }

  auto main = app.window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return;
  shell::LogicalPoint position{request->x, request->y + TITLE_BAR_HEIGHT};
  shell::LogicalSize size{request->w, request->h};

  if (auto dock = app.webview(label)) {
    (void)dock->set_position(position);
    (void)dock->set_size(size);
    std::unique_lock lock(last_dock_url.mutex);
    if (last_dock_url.text == request->url_text) return;
    last_dock_url.text = request->url_text;
    lock.unlock();
    (void)dock->navigate(request->url_text);
    return;
  }

  shell::WebViewOptions options;
  options.label = label;
  options.url = request->url_text;
  options.position = position;
  options.size = size;
  if (auto profile = dock_profile(app)) options.data_dir = profile.value();
  else use_ephemeral_profile(options, profile.error().message, last_dock_url);
  options.on_navigation = dock_navigation;
  if (!main->add_webview(options)) return;
  std::lock_guard lock(last_dock_url.mutex);
  last_dock_url.text = request->url_text;
}

std::optional<std::future<SteadyTime>> poll_sidecar_once(const PollerContext& context,
                                                          const std::shared_ptr<LastDockUrl>& last_dock_url) {
  auto body = local_http(context.port, context.token, "GET", DOCK_PATH, std::nullopt);
  if (!body) return std::nullopt;
  auto answer = parse_backend_json(*body);
  if (!answer) return std::nullopt;
  // Every parsed answer goes to the main thread, "no dock" included: a
  // creation still queued there must not outlive a later answer.
  auto request = dock_request(*answer);
  shell::App* app = &context.group->app();
  return context.group->post([app, request = std::move(request), last_dock_url] {
    sync_sidecar_dock(*app, request, *last_dock_url);
    return std::chrono::steady_clock::now();
  });
}

bool rest_after_task(const PollerContext& context, std::optional<std::future<SteadyTime>>& done) {
  using namespace std::chrono;
  const auto interval = context.timings.sidecar_interval;
  if (!done) return context.group->sleep_for(interval);
  // Asleep while the task runs, rather than waiting on it: a task that ends
  // within the interval, as it does while the main thread is idle, wakes
  // nobody. Its end is known, so the rest after it is still the interval.
  const auto posted = steady_clock::now();
  if (!context.group->sleep_for(interval)) return false;
  const auto limit = ceil<milliseconds>(posted + context.timings.task_wait - steady_clock::now());
  if (done->wait_for(std::max(limit, milliseconds::zero())) != std::future_status::ready) {
    return context.group->sleep_for(interval);
  }
  SteadyTime ended;
  try {
    ended = done->get();
  } catch (const std::future_error&) {
    return true;  // dropped unrun: the wait ended at once, and the interval has passed
  }
  // Compared before rounding up: any remainder rounds to at least 1 ms.
  const auto left = ended + interval - steady_clock::now();
  return left < TASK_END_SLACK || context.group->sleep_for(ceil<milliseconds>(left));
}

void poll_sidecar_windows(PollerContext context) {
  auto last_dock_url = std::make_shared<LastDockUrl>();
  for (;;) {
    auto done = poll_sidecar_once(context, last_dock_url);
    if (!rest_after_task(context, done)) return;
  }
}

void spawn_sidecar_poller(PollerContext context) {
  spawn_poller_thread([context = std::move(context)]() mutable { poll_sidecar_windows(std::move(context)); });
}

}  // namespace tavo
