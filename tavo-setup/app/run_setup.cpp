// The process entry of TavoSetup.
#include "platform/os/environment.hpp"
#include "platform/os/result.hpp"
#include "platform/os/thread.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/setup.hpp"

namespace tavo_setup {

namespace {

// Built once on a thread of its own and handed over whole before the window
// shell starts.
shell::AppConfig build_context_on_thread() {
  shell::AppConfig config;
  auto ran = os::run_on_thread_with_stack(8 * 1024 * 1024, [&config] { config = build_setup_context(); });
  if (!ran) os::die("unable to create thread with 8MiB stack");
  return config;
}

}  // namespace

int run_setup(int argc, char** argv) {
  auto system = make_system();
  if (!wizard_wanted(*system)) return run_classic_installer(*system, built_in_payload());
  auto app = build_setup_app(make_backend(), build_context_on_thread(), system, built_in_payload(),
                             os::process_args(argc, argv));
  if (!app) os::die("Tavo Setup failed to start: " + app.error().message);
  return app.value()->run([](shell::App&, const shell::RunEvent&) {});
}

}  // namespace tavo_setup
