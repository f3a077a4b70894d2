// What the three Local Mode pollers share: their timings, the group that
// hands their work to the main thread while the application lives, and the
// context each thread owns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window-shell/app.hpp"
#include "src/local/window_requests.hpp"

namespace tavo {

struct PollerTimings {
  std::chrono::milliseconds overlay_interval = std::chrono::seconds(1);
  std::chrono::milliseconds preview_interval = std::chrono::seconds(1);
  std::chrono::milliseconds sidecar_interval = std::chrono::milliseconds(250);
  // How long a poller waits for its main-thread task.
  std::chrono::milliseconds overlay_wait = std::chrono::seconds(2);
  std::chrono::milliseconds task_wait = std::chrono::seconds(3);
};

// The primary monitor, asked on the main thread; none when there is none or
// the window shell cannot tell.
using MonitorQuery = std::function<std::optional<PrimaryMonitor>(shell::App&)>;

// The pollers run for the life of the process, but the App may be destroyed
// before the process ends: once stopped, nothing reaches the App any more.
class PollerGroup {
 public:
  explicit PollerGroup(shell::App& app) : app_(&app) {}

  // Runs f on the main thread; none once the group has stopped.
  template <class F>
  auto post(F f) -> std::optional<std::future<decltype(f())>> {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    return app_->post_to_main(std::move(f));
  }

  // Sleeps for the interval; false once the group has stopped.
  bool sleep_for(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, interval, [&] { return stopped_; });
  }

  bool running() const {
    std::lock_guard lock(mutex_);
    return !stopped_;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }

  shell::App& app() const { return *app_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  shell::App* app_;
  bool stopped_ = false;
};

// Moved into a poller's thread when it starts.
struct PollerContext {
  std::shared_ptr<PollerGroup> group;
  std::uint16_t port = 0;
  std::string token;
  PollerTimings timings;
  MonitorQuery primary_monitor;  // the overlay's
};

// The task's result when it arrives within the limit; none on time-out or
// when the task was dropped unrun.
template <class R>
std::optional<R> take_within(std::optional<std::future<R>>& future, std::chrono::milliseconds limit) {
  if (!future || future->wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return future->get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Starts a detached thread; false when the OS refuses one.
bool run_detached(std::function<void()> body);
// Starts a detached thread; a refusal of the OS stops the program.
void spawn_poller_thread(std::function<void()> body);

}  // namespace tavo
