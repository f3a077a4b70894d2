// The steps of Tavo's start-up sequence after the main window exists, each
// one a function so that setup_app reads as the list of steps. All run on the
// main thread before the event loop dispatches anything else; only the tray
// step can fail the start.
#pragma once

#include <optional>
#include <string_view>

#include "platform/window-shell/app.hpp"
#include "src/mode/mode.hpp"

namespace tavo {

inline constexpr std::string_view RECOVERY_TITLE = "Tavo recovery";
inline constexpr std::string_view RECOVERY_TEXT =
    "Tavo recovery\n\n1. Start normally\n2. Safe mode (plugins, MCP, autonomous agents and custom themes off)\n"
    "3. Roll back to the previous version (uses the last verified pre-update backup)\n\nChoose Safe mode from the "
    "tray, or relaunch with --safe-mode. Rollback is offered after a failed update health check.";
inline constexpr std::string_view WORKSPACE_TITLE = "Workspace connection";
inline constexpr std::string_view WORKSPACE_NEEDS_ACCOUNT =
    "Workspace connections require explicit account mode; Local Mode stays offline.";
inline constexpr std::string_view PHONE_CODING_TITLE = "Code from your phone";
inline constexpr std::string_view PHONE_CODING_TAIL =
    "\n\nPhone coding stays off for now. Change it in Local Mode \xE2\x86\x92 Settings \xE2\x86\x92 Agent.";
inline constexpr std::string_view LOCAL_UNAVAILABLE_PREFIX = "Local Mode unavailable: ";

// "--safe-mode" / "--recovery" turn SAFE_MODE on; "--recovery" also shows
// the recovery notice, once however often it is given.
void settle_safe_mode(shell::App& app);

// "--local" / "--account" (the later wins, not stored), else the stored mode.
std::optional<Mode> start_mode(shell::App& app);

// A workspace connection from "--workspace-config" or, in account mode
// without it, from the default connection file; problems are shown in
// non-blocking dialogs and the start goes on.
void start_workspace_connection_step(shell::App& app, std::optional<Mode> mode);

// In Local Mode: start_local and show its address in "content"; a failure is
// one line on standard error. True when Local Mode started.
bool start_local_mode_step(shell::App& app, std::optional<Mode> mode);

// "--hidden" hides window "main".
void hide_for_hidden_start(shell::App& app);

// Every later argument beginning "tavo:", in order, each confirmed in turn.
void open_deep_links(shell::App& app);

// Unless Local Mode has started: the periodic update thread, the idle-install
// thread, and one manual check for "--check-updates".
void start_update_threads(shell::App& app);

}  // namespace tavo
