// The window-state service: restores a window's saved geometry when the
// core creates it and records every window's state as it moves, resizes,
// closes and when the loop ends. Runs on the main thread only.
#pragma once

#include <filesystem>
#include <string>

#include "platform/window-shell/app.hpp"
#include "platform/window-shell/services/window_state.hpp"

namespace shell {

class Backend;

class WindowStateService {
 public:
  WindowStateService(Backend& backend, WindowStateOptions options, const std::filesystem::path& config_folder);

  // Before the backend makes the window: the saved size and position (moved
  // back on screen) and, when asked for, visibility.
  void prepare(WindowOptions& options) const;
  // Right after: maximized and full screen.
  void restore(const std::string& label);
  void on_window_event(const std::string& label, const WindowEvent& event);
  // The loop is ending: records the open windows and writes the file.
  void save_all();

  WindowStateStore& store() { return store_; }

 private:
  void capture(const std::string& label);

  Backend& backend_;
  WindowStateOptions options_;
  WindowStateStore store_;
};

}  // namespace shell
