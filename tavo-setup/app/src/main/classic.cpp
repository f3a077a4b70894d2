#include "tavo-setup/app/src/main/classic.hpp"

#include <system_error>

#include "platform/os/environment.hpp"
#include "tavo-setup/app/src/main/installer.hpp"
#include "tavo-setup/app/src/main/registry.hpp"

namespace tavo_setup {

bool wizard_wanted(SetupSystem& system) {
  return os::get_env(FORCE_UI_VARIABLE).has_value() || webview_runtime_present(system);
}

void run_classic_installer(SetupSystem& system, const Payload& payload) {
  auto path = prepare_installer(system, payload);
  if (!path) return;
  // Its own exit code and a failure to start are the installer's business.
  (void)system.run_and_wait(StartRequest{path.value(), {}, {}});
  std::error_code ignored;
  std::filesystem::remove_all(path->parent_path(), ignored);
}

}  // namespace tavo_setup
