// The wizard's window backend on this system.
#include "platform/window-shell/gtk/gtk_backend.hpp"
#include "tavo-setup/app/setup.hpp"

namespace tavo_setup {

std::shared_ptr<shell::Backend> make_backend() { return shell::make_gtk_backend(); }

}  // namespace tavo_setup
