// Tavo's tray icon "tavo" and its nine-entry menu. A left click (button
// released) brings the main window back; the menu opens with the right
// button. The "update" entry is shared with the update code through
// UpdateMenuItem in managed state.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"
#include "src/updates/update_menu_item.hpp"

namespace tavo {

inline constexpr std::string_view TRAY_ID = updates::TRAY_ID;
inline constexpr std::string_view TRAY_TOOLTIP = "Tavo";
inline constexpr std::string_view TRAY_TOOLTIP_SAFE = "Tavo (safe mode)";

inline constexpr std::string_view QUICK_ASK_SCRIPT = "window.dispatchEvent(new CustomEvent('tavo:quick-ask'))";
inline constexpr std::string_view PAUSE_AGENTS_SCRIPT = "window.location.hash = '#/settings?section=assistants'";
inline constexpr std::string_view SAFE_MODE_TITLE = "Safe mode";
inline constexpr std::string_view SAFE_MODE_TEXT =
    "Relaunch Tavo with --safe-mode to disable plugins, MCP, autonomous agents and custom themes for this session.";

// Tray options with the id "tavo" and nothing else.
shell::TrayOptions new_tray_builder();

// Builds the menu and the icon; puts UpdateMenuItem into managed state. The
// tooltip follows SAFE_MODE as it is now.
os::Status build_tray(shell::App& app);

void on_tray_menu_event(shell::App& app, const shell::TrayItemHandle& autostart_item, const std::string& id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

// Turns the start-at-sign-in entry over and sets the item's check mark to
// what the service reports afterwards.
void toggle_autostart(shell::App& app, const shell::TrayItemHandle& autostart_item);

}  // namespace tavo
