// The application builder with Tavo's registrations, on any backend.
#include <utility>

#include "src/lib/hosts.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/run.hpp"
#include "src/lib/setup_app.hpp"
#include "src/updates/updates_context.hpp"

namespace tavo {

shell::ServiceHooks service_hooks() {
  shell::ServiceHooks hooks;
  hooks.updater = [](shell::App& app) { return updates::init_updates(app, Hosts{}.service_host); };
  return hooks;
}

shell::Builder make_builder(std::shared_ptr<shell::Backend> backend) {
  shell::Builder builder(std::move(backend));
  // The window shell starts the services in this order when it is built; the
  // single instance comes first so that a second start ends before anything
  // else happens.
  builder.single_instance(on_second_instance)
      // Preview windows come under ever new labels: only the main window is
      // kept whatever happens, and a bounded number of the others.
      .window_state(shell::WindowStateOptions{.always_kept = {std::string(MAIN_WINDOW)}, .recent_kept = 32})
      .opener()
      .command_handler(invoke_handler)
      .dialogs()
      .updater()
      .autostart({"--hidden"})
      .setup(setup_app)
      .service_hooks(service_hooks());
  return builder;
}

}  // namespace tavo
