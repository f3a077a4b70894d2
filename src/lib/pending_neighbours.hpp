// Declarations of the main window's operations until their header is in
// the tree.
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
