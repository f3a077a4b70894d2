// The setup routine the window shell runs once when the event loop is
// ready, before any other event reaches the program.
#pragma once

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"

namespace tavo {

// An error ends the start ("Failed to setup app: …").
os::Status setup_app(shell::App& app);

}  // namespace tavo
