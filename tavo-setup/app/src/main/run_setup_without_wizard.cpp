// The process entry of TavoSetup on builds without a window shell (the
// Windows cross build): only the classic path exists. Where the wizard would
// run, TavoSetup stops with a clear message instead of pretending.
#include "platform/os/result.hpp"
#include "tavo-setup/app/src/main/classic.hpp"

namespace tavo_setup {

int run_setup(int, char**) {
  auto system = make_system();
  if (wizard_wanted(*system)) {
    os::die("Tavo Setup failed to start: this build has no window for the wizard; unset " +
            std::string(FORCE_UI_VARIABLE) + " or use a build with the window shell");
  }
  run_classic_installer(*system, built_in_payload());
  return 0;
}

}  // namespace tavo_setup
