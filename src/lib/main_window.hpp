// Tavo's main window "main": frameless, with the title-bar web view
// "titlebar" across the top and the content surface "content" below it, laid
// out again from the window's own size on every resize and scale change.
#pragma once

#include <string_view>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"

namespace tavo {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view TITLEBAR_VIEW = "titlebar";
inline constexpr std::string_view CONTENT_VIEW = "content";
inline constexpr double TITLEBAR_HEIGHT = 36;
// The title-bar page asks for more height while one of its menus is open.
inline constexpr std::string_view TITLEBAR_MENU_EVENT = "tavo://titlebar-menu";
// To the title-bar page: a picture of the content for an open menu's backdrop.
inline constexpr std::string_view TITLEBAR_BACKDROP_EVENT = "tavo://titlebar-backdrop";

struct WebViewBounds {
  shell::LogicalPoint position;
  shell::LogicalSize size;
};
struct MainLayout {
  WebViewBounds titlebar;
  WebViewBounds content;
};

// The bounds of both web views for an inner size in device pixels, in
// logical pixels and unrounded. The content surface always keeps the strip
// below the bar; titlebar_height only grows the bar's own view over it.
MainLayout main_window_layout(shell::PhysicalSize inner, double scale, double titlebar_height = TITLEBAR_HEIGHT);

os::Status create_main_window(shell::App& app);
// The handler of window "main"; app is read for the title bar's current height.
void on_main_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event);
// Failures to read the window or to move a view are silent: the views keep
// their bounds until the next event.
void layout_webviews(shell::Window& window, double titlebar_height = TITLEBAR_HEIGHT);
void reload_content(shell::App& app);
void navigate_content(shell::App& app, std::string_view url);
void show_main_window(shell::App& app);

}  // namespace tavo
