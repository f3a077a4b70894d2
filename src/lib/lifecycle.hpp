// The edges of Tavo's life: a second start handing its arguments to this
// one, and the end of the event loop, where a staged update is installed or
// else the Local Mode child programs are stopped.
#pragma once

#include <string>
#include <vector>

#include "platform/window-shell/app.hpp"

namespace tavo {

// Brings the main window forward, starts at most one manual update check
// for "--check-updates", and hands every later "tavo:" argument to
// handle_deep_link in order. Other arguments only act at Tavo's own start.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string working_dir);

// Acts on the final Exit event only; never refuses or delays an exit.
void on_run_event(shell::App& app, const shell::RunEvent& event);

// Arguments after the program path that begin with exactly "tavo:".
std::vector<std::string> deep_link_args(const std::vector<std::string>& args);

}  // namespace tavo
