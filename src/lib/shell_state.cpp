#include "src/lib/shell_state.hpp"

#include "src/lib/safe_mode.hpp"
#include "src/local/local_windows.hpp"

namespace tavo {

os::AppFolders app_folders(const shell::App& app) {
  const auto& paths = app.paths();
  return os::AppFolders{paths.local_data, paths.roaming_data, paths.resource};
}

LocalModeState& local_mode(shell::App& app) {
  auto state = app.state<LocalModeState>();
  if (!state) {
    state = std::make_shared<LocalModeState>();
    state->context.folders = app_folders(app);
    app.manage(state);
    install_local_windows(app, *state);
  }
  return *state;
}

os::Result<std::string> start_local(shell::App& app) {
  LocalModeState& state = local_mode(app);
  // Safe mode is settled before the first backend can start; read it at
  // every start rather than when the state was made.
  state.context.safe_mode = SAFE_MODE.load();
  return start_local(state);
}

void stop_local_children(shell::App& app) {
  if (auto state = app.state<LocalModeState>()) stop_local_children(*state);
}

}  // namespace tavo
