// The way into Local Mode: start_local reuses a running backend or starts
// one, records the first port in LOCAL_PORT and starts the pollers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/result.hpp"
#include "src/local/local_backend.hpp"
#include "src/local/workspace_connection.hpp"

namespace tavo {

// A port that is set at most once; readers on any thread see no value or the final one.
class PortCell {
 public:
  // True when this call set it.
  bool try_set(std::uint16_t port) {
    std::uint32_t unset = 0;
    return value_.compare_exchange_strong(unset, SET | port);
  }
  std::optional<std::uint16_t> get() const {
    std::uint32_t v = value_.load();
    if (!(v & SET)) return std::nullopt;
    return static_cast<std::uint16_t>(v & 0xFFFF);
  }
  bool is_set() const { return get().has_value(); }

 private:
  static constexpr std::uint32_t SET = 0x10000;
  std::atomic<std::uint32_t> value_{0};
};

// The port of the first backend that Local Mode handed out in this process.
extern PortCell LOCAL_PORT;

// Starts the three pollers for a backend (overlay, preview, sidecar).
using PollerStarter = std::function<void(std::uint16_t port, const std::string& token)>;

// Local Mode's part of the application's managed state.
struct LocalModeState {
  LocalContext context;
  PollerStarter start_pollers;       // empty: no pollers
  PortCell* local_port = &LOCAL_PORT;

  // The managed records; start_local adds the backend, nothing removes either.
  std::mutex records_mutex;
  std::unique_ptr<LocalBackend> backend;
  std::unique_ptr<WorkspaceConnection> connection;
};

// "http://127.0.0.1:{port}/?local={token}"
std::string local_mode_url(std::uint16_t port, const std::string& token);

// The Local Mode address, or the start's message for the user.
os::Result<std::string> start_local(LocalModeState& state);

// Hands a started connection to the state (the setup routine does this once).
void keep_workspace_connection(LocalModeState& state, std::unique_ptr<WorkspaceConnection> connection);

// Port and token of the backend that works on the Local Mode data: the
// managed LocalBackend, else the workspace connection's (the one start_local
// hands out then).
struct BackendAddress {
  std::uint16_t port = 0;
  std::string token;
};
std::optional<BackendAddress> serving_backend(LocalModeState& state);

// Before an update is installed and at exit: the connection's node and
// backend, then the managed backend. The records stay in place.
void stop_local_children(LocalModeState& state);

}  // namespace tavo
