// The tray's "update" entry as the update code keeps it: the start-up puts it
// into managed state when it builds the tray, and an announced update
// relabels it. The tray icon's id lets the update code set its tooltip.
#pragma once

#include <string_view>

#include "platform/window-shell/app.hpp"

namespace updates {

inline constexpr std::string_view TRAY_ID = "tavo";
inline constexpr std::string_view UPDATE_ITEM_ID = "update";
inline constexpr std::string_view UPDATE_ITEM_LABEL = "Check for updates";

struct UpdateMenuItem {
  shell::TrayItemHandle item;
};

}  // namespace updates
