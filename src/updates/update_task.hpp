// One run of an update check, on its own worker thread: ask the feed, then
// either download, verify and stage the update and announce it, or ask the
// user and install at once.
#pragma once

#include <string>

#include "platform/window-shell/app.hpp"

namespace updates {

// Runs the check, then clears UPDATE_CHECK_RUNNING.
void update_task(shell::App& app, bool manual, bool local);
void run_update_check(shell::App& app, bool manual, bool local);

// The question of the prompt branch.
std::string update_prompt_text(const std::string& version, const std::string& current, const std::string& channel,
                               const std::string& notes_excerpt);

}  // namespace updates
