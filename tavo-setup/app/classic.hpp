// How TavoSetup presents the install: the wizard when the web view runtime is
// there (or forced), else the carried installer with its own interface.
#pragma once

#include "tavo-setup/app/payload.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

// Only its presence counts, the empty value included.
inline constexpr const char* FORCE_UI_VARIABLE = "TAVO_SETUP_FORCE_UI";

// Forced, or the runtime is registered (which runs reg; forcing skips it).
bool wizard_wanted(SetupSystem& system);

inline constexpr const char* SETUP_TITLE = "Tavo Setup";
// The packaged installer's exit code when its user canceled it.
inline constexpr std::uint32_t CLASSIC_CANCELED = 2;

// Writes, checks and runs the installer with its own interface, then removes
// its folder. Returns the process's exit code: 0 when it installed or the
// user canceled it; otherwise non-zero, and when the installer could not be
// run at all the reason was shown in a message.
int run_classic_installer(SetupSystem& system, const Payload& payload);

// The process entry; returns the exit code.
int run_setup(int argc, char** argv);

}  // namespace tavo_setup
