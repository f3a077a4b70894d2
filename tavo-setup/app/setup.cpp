#include "tavo-setup/app/setup.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/program.hpp"
#include "tavo-setup/app/commands.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/state.hpp"

namespace tavo_setup {

os::Status init_setup_window(shell::App& app, SetupSystem& system) {
  auto window = app.window("main");
  if (!window || !window->webview("main")) return {};
  (void)window->set_title("Tavo " + std::string(PAYLOAD_VERSION) + " Setup");
  (void)system.set_border_colour(*window, BORDER_COLOUR);
  // Alt+F4 or the task bar close the window without the page: a running
  // install is stopped as the page's Cancel would, not left running.
  window->on_event([&app](const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    if (auto state = app.state<App>()) close_during_install(*state);
  });
  return {};
}

os::Result<std::unique_ptr<shell::App>> build_setup_app(std::shared_ptr<shell::Backend> backend,
                                                        shell::AppConfig config,
                                                        std::shared_ptr<SetupSystem> system, Payload payload,
                                                        std::vector<std::string> args) {
  auto built = shell::Builder(std::move(backend))
                   .setup([system](shell::App& app) { return init_setup_window(app, *system); })
                   .command_handler([](shell::App& app, shell::Invoke& call) { return setup_invoke_handler(app, call); })
                   .build(std::move(config), std::move(args));
  if (!built) return built.error();
  built.value()->manage(std::make_shared<App>(std::move(system), payload));
  return built;
}

}  // namespace tavo_setup
