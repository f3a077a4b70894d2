// Declarations of neighbouring pieces (main window, overlay stop, staged
// update) until their own headers are in the tree.
#pragma once

#include <optional>
#include <string>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"

namespace tavo {
os::Status create_main_window(shell::App& app);
void show_main_window(shell::App& app);
void navigate_content(shell::App& app, const std::string& url);
void reload_content(shell::App& app);
}  // namespace tavo

namespace updates {
std::optional<std::string> update_ready();
struct UpdateMenuItem {
  shell::TrayItemHandle item;
};
}  // namespace updates
