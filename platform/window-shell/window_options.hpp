// How a window looks and behaves when it is created: the options a program
// passes to App::create_window or declares in its static configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct LogicalPoint {
  double x = 0, y = 0;
};
struct LogicalSize {
  double width = 0, height = 0;
};
enum class Theme { System, Light, Dark };

struct WindowOptions {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPoint> position;  // none: the system places the window
  bool center = false;
  bool decorations = true;
  bool shadow = true;
  std::optional<Rgba> background;
  Theme theme = Theme::System;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  // The system's maximize, minimize and close controls (where the backend
  // can show or hide them).
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
};

}  // namespace shell
