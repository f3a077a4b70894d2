/*
 * Ties the pollers to the App's lifetime. install_local_windows puts the record into the App and
 * gives start_local a callback that finds it again; the pollers then share one PollerGroup, which
 * the record stops when it is destroyed.
 */
#include "src/local/local_windows.hpp"

#include "src/local/overlay.hpp"
#include "src/local/preview.hpp"
#include "src/local/sidecar.hpp"

namespace tavo {

std::optional<PrimaryMonitor> shell_primary_monitor(shell::App& app) {
  auto monitor = app.primary_monitor();
  if (!monitor) return std::nullopt;
  return PrimaryMonitor{monitor->size.width, monitor->scale_factor};
}


LocalWindows::LocalWindows(shell::App& app, LocalWindowsOptions options)
    : options_(std::move(options)), group_(std::make_shared<PollerGroup>(app)) {}

LocalWindows::~LocalWindows() { stop_pollers(); }

void LocalWindows::start_pollers(std::uint16_t port, const std::string& token) {
  {
    std::lock_guard lock(mutex_);
    // backend_ doubles as the "already started" mark. It is set under the lock, so of two
    // concurrent calls only one goes on to spawn threads.
    if (backend_) return;
    backend_ = BackendAddress{port, token};
  }
  // Builds a fresh context per poller: each thread owns its copy of port and token, while the
  // group is shared.
  auto context = [&] { return PollerContext{group_, port, token, options_.timings, options_.primary_monitor}; };
  spawn_overlay_poller(context());
  spawn_preview_poller(context());
  spawn_sidecar_poller(context());
}

std::optional<BackendAddress> LocalWindows::backend() const {
  std::lock_guard lock(mutex_);
  return backend_;
}

void LocalWindows::stop_pollers() { group_->stop(); }

void install_local_windows(shell::App& app, LocalModeState& state, LocalWindowsOptions options) {
  app.manage(std::make_shared<LocalWindows>(app, std::move(options)));
  state.start_pollers = [&app](std::uint16_t port, const std::string& token) {
    // Looked up on each call, so a record that is gone means no pollers instead of a dangling
    // pointer.
    if (auto windows = app.state<LocalWindows>()) windows->start_pollers(port, token);
  };
}

}  // namespace tavo
