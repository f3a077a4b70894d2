/*
 * Binds the shell's update calls to the real update flow, unless a record placed in managed state
 * earlier takes its place.
 */
#include "src/lib/update_services.hpp"

#include <memory>

#include "src/updates/check_start.hpp"
#include "src/updates/idle_install.hpp"
#include "src/updates/staged_update.hpp"

namespace tavo {

UpdateServices default_update_services() {
  return UpdateServices{
      [](shell::App& app, bool manual) { updates::check_for_updates(app, manual); },
      [](shell::App& app) { updates::spawn_update_timer(app); },
      [](shell::App& app) { updates::spawn_idle_install(app); },
      [](shell::App& app, bool restart) { return updates::apply_staged_update(app, restart); },
  };
}

const UpdateServices& update_services(shell::App& app) {
  auto services = app.state<UpdateServices>();
  if (!services) {
    services = std::make_shared<UpdateServices>(default_update_services());
    app.manage(services);
  }
  // The reference outlives the local pointer only because managed state keeps its own share of the
  // record.
  return *services;
}

}  // namespace tavo
