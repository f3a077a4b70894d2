// The page-callable commands of Tavo's embedded pages and their dispatcher.
// The window shell has already checked the caller's grant; every command
// runs on the main thread, one call at a time, and answers exactly once.
#pragma once

#include <optional>
#include <string_view>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"
#include "src/mode/mode.hpp"

namespace tavo {

inline constexpr std::string_view UNKNOWN_MODE = "unknown mode";

// The shell's CommandHandler: false (and no answer) for a name that is not
// one of the eight commands.
bool invoke_handler(shell::App& app, shell::Invoke& call);

// The mode named by the command line, else the stored one.
std::optional<Mode> get_mode(shell::App& app);
// Stores the mode a page chose; "unknown mode" or the file's error.
os::Status set_mode(shell::App& app, std::string_view mode);
// {app_host, local_available, safe_mode, update_prefs, version}, computed anew.
shell::Json shell_info(shell::App& app);
// False when nothing was staged or the update was postponed; otherwise Tavo
// ends or restarts.
bool apply_update(shell::App& app);
// A title-bar action on web view "content": its script, or "switch-mode".
os::Status content_action(shell::App& app, std::string_view action);

}  // namespace tavo
