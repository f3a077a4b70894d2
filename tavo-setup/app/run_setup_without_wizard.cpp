// The process entry of TavoSetup on builds without a web-view backend (the
// Windows cross build): where the wizard would run, the carried installer's
// own interface runs instead, so this build always installs.
#include "tavo-setup/app/classic.hpp"

namespace tavo_setup {

int run_setup(int, char**) { return run_classic_installer(*make_system(), built_in_payload()); }

}  // namespace tavo_setup
