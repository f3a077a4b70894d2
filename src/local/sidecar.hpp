// The browser sidecar dock: a web view inside the main window, over the
// content surface, that the backend places and navigates by being polled.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window-shell/app.hpp"
#include "src/local/poller.hpp"
#include "src/local/window_requests.hpp"

namespace tavo {

inline constexpr std::string_view DOCK_LABEL = "sidecar-dock";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view DOCK_PROFILE_FOLDER = "browser-sidecar-profile";
inline constexpr std::string_view DOCK_PATH = "/api/browser-sidecar/shell/windows";

// The URL last loaded into the dock, shared by one poller's tasks.
struct LastDockUrl {
  std::mutex mutex;
  std::string text;
  bool warned = false;  // the unusable profile folder was reported
};

// Main thread: one parsed answer.
void apply_dock_state(shell::App& app, const Json& answer, LastDockUrl& last_dock_url);
// Main thread: creates, places and navigates the dock, or removes it.
void sync_sidecar_dock(shell::App& app, const std::optional<DockRequest>& request, LastDockUrl& last_dock_url);

using SteadyTime = std::chrono::steady_clock::time_point;

// One cycle's request and, for a parsed answer, its task, which answers when
// it ended; none when nothing was posted.
std::optional<std::future<SteadyTime>> poll_sidecar_once(const PollerContext& context,
                                                          const std::shared_ptr<LastDockUrl>& last_dock_url);
// After a cycle: the wait for its task (at most task_wait from the post), then
// the interval after the task's end; false once the pollers have stopped.
bool rest_after_task(const PollerContext& context, std::optional<std::future<SteadyTime>>& done);
// A task's end this close to the interval's counts as on time.
inline constexpr std::chrono::milliseconds TASK_END_SLACK{1};
void poll_sidecar_windows(PollerContext context);
void spawn_sidecar_poller(PollerContext context);

}  // namespace tavo
