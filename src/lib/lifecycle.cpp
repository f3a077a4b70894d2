/*
 * Handles another start of the program and the end of the event loop. On a second start the update
 * check comes before the links, because each link's question holds the main thread until it is
 * answered.
 */
#include "src/lib/lifecycle.hpp"

#include <algorithm>

#include "src/lib/deep_link_handler.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"

namespace tavo {

std::vector<std::string> deep_link_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].starts_with("tavo:")) out.push_back(args[i]);
  return out;
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string /*working_dir*/) {
  show_main_window(app);
  if (std::find(args.begin(), args.end(), "--check-updates") != args.end())
    update_services(app).check_for_updates(app, true);
  for (const auto& link : deep_link_args(args)) handle_deep_link(app, link);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::Exit) return;
  // Tried first: when it returns true, the children aren't stopped here.
  if (update_services(app).apply_staged_update(app, false)) return;
  stop_local_children(app);
}

}  // namespace tavo
