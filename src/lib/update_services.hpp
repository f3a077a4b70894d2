// The update functions the shell calls (start-up, tray, second start, the
// apply_update command, exit). They are reached through this record in
// managed state so that a test can see which ones ran and when; without one
// the real update flow is used.
#pragma once

#include <functional>

#include "platform/window-shell/app.hpp"

namespace tavo {

struct UpdateServices {
  std::function<void(shell::App&, bool manual)> check_for_updates;
  std::function<void(shell::App&)> spawn_update_timer;
  std::function<void(shell::App&)> spawn_idle_install;
  // True when an update was installed (the process normally ends first).
  std::function<bool(shell::App&, bool restart)> apply_staged_update;
};

// The real update flow.
UpdateServices default_update_services();

// The record in managed state, put there with the real flow on first use.
const UpdateServices& update_services(shell::App& app);

}  // namespace tavo
