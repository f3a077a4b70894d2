// The desktop services that Builder::build starts for the single-instance,
// window-state and autostart registrations when the program set no hooks of
// its own: the channel, the state file and the autostart entry of this user.
#pragma once

#include "platform/window-shell/app.hpp"

namespace shell {

ServiceHooks desktop_service_hooks();

}  // namespace shell
