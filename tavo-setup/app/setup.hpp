// TavoSetup's start: the wizard in the window shell when the web view
// runtime is there (or forced), the packaged installer's own interface
// otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"
#include "tavo-setup/app/classic.hpp"
#include "tavo-setup/app/payload.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

inline constexpr std::uint32_t BORDER_COLOUR = 0x002E2426;  // #26242E as a COLORREF

// The application context of TavoSetup: identity, its one window, the page
// policy, the embedded wizard pages and the resolved grants.
shell::AppConfig build_setup_context();

// The window shell's setup hook: retitles and recolours window "main".
os::Status init_setup_window(shell::App& app, SetupSystem& system);

// Builds the wizard's application on a backend (the program's or a test's).
os::Result<std::unique_ptr<shell::App>> build_setup_app(std::shared_ptr<shell::Backend> backend,
                                                        shell::AppConfig config,
                                                        std::shared_ptr<SetupSystem> system, Payload payload,
                                                        std::vector<std::string> args);

// The window shell backend of this build.
std::shared_ptr<shell::Backend> make_backend();

}  // namespace tavo_setup
