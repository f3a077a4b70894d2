// From the process entry to the running event loop: the window shell's
// services and Tavo's handlers in their fixed order, the static
// configuration built on its own thread, then the loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/window-shell/app.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/lifecycle.hpp"

namespace tavo {

// The configuration thread's stack.
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8u << 20;

// The program's main: calls run.
int start_program(int argc, char** argv);

// Never returns: ends the process with the event loop's exit code, or with
// 101 when the configuration or the window shell cannot be built.
[[noreturn]] void run(std::vector<std::string> args);

// The builder with the eight registrations, on any backend (run uses the
// GTK one; tests the headless one).
shell::Builder make_builder(std::shared_ptr<shell::Backend> backend);

// How Tavo's own services start: the updater facility from the static
// configuration. A program that replaces other hooks keeps this one.
shell::ServiceHooks service_hooks();

}  // namespace tavo
