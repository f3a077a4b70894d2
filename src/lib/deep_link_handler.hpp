// Carrying out one "tavo:" link from the command line, with the user's
// consent: a refused link is shown and forgotten; an accepted one is
// confirmed in a blocking question and then routed into the content surface.
#pragma once

#include <string_view>

#include "platform/window-shell/app.hpp"

namespace tavo {

// Main thread. Holds it while the confirmation is open; the window shell
// queues page commands, tray clicks and second starts meanwhile.
void handle_deep_link(shell::App& app, std::string_view link);

}  // namespace tavo
