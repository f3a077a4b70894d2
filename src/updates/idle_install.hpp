// The idle-install thread: every minute it looks whether the main window has
// the focus, and once an update is staged and the window has been left alone
// for half an hour it has the main thread install it with restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/window-shell/app.hpp"

namespace updates {

// Whole seconds since 1970 at which "main" was last seen focused (0 for a
// clock before 1970).
extern std::atomic<std::uint64_t> LAST_FOCUSED;

void spawn_idle_install(shell::App& app);
[[noreturn]] void run_idle_install(shell::App& app);

// One look of the thread after its wait, given what it saw: true when the
// idle-install task is due. Updates LAST_FOCUSED when focused.
bool idle_look(bool focused, bool staged, std::optional<std::uint64_t> now, std::uint64_t idle_seconds);

}  // namespace updates
