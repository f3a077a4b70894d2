/*
 * Decides which backend serves Local Mode and hands out its address. start_local prefers the
 * workspace connection's backend, then the one already managed, and only then starts a new one.
 * records_mutex guards both records, which the other functions read, fill or stop from whichever
 * thread calls them.
 */
#include "src/local/local_mode.hpp"

namespace tavo {

PortCell LOCAL_PORT;

std::string local_mode_url(std::uint16_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?local=" + token;
}

os::Result<std::string> start_local(LocalModeState& state) {
  std::unique_lock lock(state.records_mutex);
  if (state.connection && state.connection->backend) {
    // The connection's backend becomes Local Mode's; its node is no longer needed.
    stop_workspace_node(*state.connection);
    const LocalBackend& reused = *state.connection->backend;
    // try_set succeeds only for the first port, so repeated calls return the address without
    // starting the pollers again. It stands first in the condition so that the port is recorded
    // even with no poller starter.
    if (state.local_port->try_set(reused.port) && state.start_pollers) {
      state.start_pollers(reused.port, reused.token);
    }
    return local_mode_url(reused.port, reused.token);
  }
  if (state.backend) return local_mode_url(state.backend->port, state.backend->token);

  // Calls come from the main thread only; the lock is released while the
  // backend starts so other threads can still stop the records.
  lock.unlock();
  auto started = start_local_backend(state.context);
  if (!started) return started.error();
  std::unique_ptr<LocalBackend> backend = std::move(started).value();
  state.local_port->try_set(backend->port);
  // The address and the pollers take port and token from the local pointer, which is empty after
  // the move below.
  std::string url = local_mode_url(backend->port, backend->token);
  if (state.start_pollers) state.start_pollers(backend->port, backend->token);
  lock.lock();
  state.backend = std::move(backend);
  return url;
}

void keep_workspace_connection(LocalModeState& state, std::unique_ptr<WorkspaceConnection> connection) {
  std::lock_guard lock(state.records_mutex);
  // The first connection wins; a later one is destroyed when this function returns.
  if (!state.connection) state.connection = std::move(connection);
}

std::optional<BackendAddress> serving_backend(LocalModeState& state) {
  std::lock_guard lock(state.records_mutex);
  // A connection may exist without a backend; the pointer is then null and the result is empty.
  const LocalBackend* backend = state.backend ? state.backend.get()
                                : state.connection ? state.connection->backend.get()
                                                   : nullptr;
  if (!backend) return std::nullopt;
  return BackendAddress{backend->port, backend->token};
}

void stop_local_children(LocalModeState& state) {
  std::lock_guard lock(state.records_mutex);
  if (state.connection) {
    stop_workspace_node(*state.connection);
    if (state.connection->backend) stop_local_backend(*state.connection->backend);
  }
  if (state.backend) stop_local_backend(*state.backend);
}

}  // namespace tavo
