#include "src/lib/setup_app.hpp"

#include "src/lib/main_window.hpp"
#include "src/lib/startup_steps.hpp"
#include "src/lib/tray.hpp"

namespace tavo {

os::Status setup_app(shell::App& app) {
  // 1. The main window; nothing else happens without it.
  if (auto status = create_main_window(app); !status) return status;
  // 2–3. Safe mode, then the recovery notice, before any backend starts.
  settle_safe_mode(app);
  // 4. The mode of this start.
  auto mode = start_mode(app);
  // 5. A workspace connection, in account mode only.
  start_workspace_connection_step(app, mode);
  // 6. Local Mode.
  start_local_mode_step(app, mode);
  // Tavo was closed while a child started: nothing more is wanted.
  if (app.is_exiting()) return {};
  // 7. A hidden start.
  hide_for_hidden_start(app);
  // 8. Deep links, each confirmed before the next.
  open_deep_links(app);
  // 9. Update threads and a requested check, unless Local Mode runs.
  start_update_threads(app);
  // 10. The tray, last.
  return build_tray(app);
}

}  // namespace tavo
