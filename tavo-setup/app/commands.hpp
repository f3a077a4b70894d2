// The nine commands the wizard page calls, and their dispatcher. Each answers
// a JSON value or a message text that rejects the call.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/result.hpp"
#include "tavo-setup/app/state.hpp"

namespace shell {
class App;
struct Invoke;
}  // namespace shell

namespace tavo_setup {

using Answer = os::Result<nlohmann::ordered_json>;

Answer defaults(App& app);
std::string express(const std::vector<std::string>& args);
Answer prereqs(App& app, const std::string& scope);
Answer install(App& app, const std::string& scope, bool desktop_shortcut);
Answer progress(App& app);
Answer cancel(App& app);
Answer cleanup(App& app);
// Start the installed program; the caller ends the setup program on success.
Answer launch(App& app);
// Before the program ends on quit: the written installer goes, unless the
// installer still runs from it.
void quit_tidy(App& app);
// The window is closing: a running install is stopped as by cancel, and
// given a moment to end so that its folder can be removed.
void close_during_install(App& app);
// Stops the job's installer without waiting for it. The caller holds App's
// mutex.
void stop_install(App& app);

// The switches for the silent installer.
std::vector<std::string> installer_switches(const std::string& scope, bool desktop_shortcut);
// The program part of an uninstall command line.
std::string uninstaller_path(const std::string& command);

// Hands an admitted page call to its command; false for a name that is not
// one of the nine.
bool setup_invoke_handler(shell::App& shell_app, shell::Invoke& call);

}  // namespace tavo_setup
