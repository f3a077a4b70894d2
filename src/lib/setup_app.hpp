// Tavo's setup routine: the window shell runs it once, on the main thread,
// when the event loop is ready and before any other event reaches Tavo.
#pragma once

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"

namespace tavo {

// Only a missing main window or tray fails the start; every other problem is
// shown or written to standard error and the start goes on.
os::Status setup_app(shell::App& app);

}  // namespace tavo
