// The window shell's real backend: GTK 3 windows, WebKitGTK 4.1 web views,
// GTK message dialogs and an AppIndicator tray.
#pragma once

#include <memory>

#include "platform/window-shell/backend.hpp"

namespace shell {

std::shared_ptr<Backend> make_gtk_backend();

}  // namespace shell
