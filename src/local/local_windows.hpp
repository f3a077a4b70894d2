// Local Mode's windows as a whole: the managed record that starts the three
// pollers for the backend start_local hands out first, and remembers that
// backend for the overlay's Stop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window-shell/app.hpp"
#include "src/local/local_mode.hpp"
#include "src/local/poller.hpp"

namespace tavo {

// The window shell's primary monitor, in the overlay's terms.
std::optional<PrimaryMonitor> shell_primary_monitor(shell::App& app);

struct LocalWindowsOptions {
  PollerTimings timings;
  MonitorQuery primary_monitor = shell_primary_monitor;  // empty: the overlay's fallback position
};

class LocalWindows {
 public:
  LocalWindows(shell::App& app, LocalWindowsOptions options);
  // The App owns this record: once it goes, the pollers must not reach the App.
  ~LocalWindows();
  LocalWindows(const LocalWindows&) = delete;
  LocalWindows& operator=(const LocalWindows&) = delete;

  // Starts the overlay, preview and sidecar pollers, in that order, once.
  void start_pollers(std::uint16_t port, const std::string& token);
  // The backend the pollers address (a workspace connection's one included).
  std::optional<BackendAddress> backend() const;
  // Hands work back to the main thread while the App lives.
  std::shared_ptr<PollerGroup> group() const { return group_; }
  // The pollers leave the App alone from now on; their threads end after
  // the cycle they are in.
  void stop_pollers();

 private:
  LocalWindowsOptions options_;
  std::shared_ptr<PollerGroup> group_;
  mutable std::mutex mutex_;
  std::optional<BackendAddress> backend_;
};

// Puts a LocalWindows record into the App's managed state and makes it the
// poller starter of start_local.
void install_local_windows(shell::App& app, LocalModeState& state, LocalWindowsOptions options = {});

}  // namespace tavo
