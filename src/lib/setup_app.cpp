#include "src/lib/setup_app.hpp"

#include "src/lib/main_window.hpp"

namespace tavo {

os::Status setup_app(shell::App& app) {
  // 1. The main window with the title bar and the content surface; nothing
  //    else starts without it.
  if (auto status = create_main_window(app); !status) return status;

  return {};
}

}  // namespace tavo
