// Where every update check starts: the two flags that keep automatic checks
// to one per period and checks to one at a time, check_for_updates, and the
// periodic thread.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/window-shell/app.hpp"
#include "src/updates/prefs.hpp"

namespace updates {

// True from the admission of a check until its task ends.
extern std::atomic<bool> UPDATE_CHECK_RUNNING;
// True once an automatic check of the current period was admitted.
extern std::atomic<bool> AUTO_CHECK_DONE;

// What the update task gets.
struct UpdateCheckTask {
  shell::App* app = nullptr;
  bool manual = false;
  bool local = false;  // LOCAL_PORT was set when the check was admitted
};

// The admission rule on the two flags: an automatic check never runs in
// Local Mode and once per period; no check while another runs. Sets the
// flags it consults, also for a check it then turns away.
bool admit_update_check(bool manual, bool local);

// Starts the update task when admitted; returns at once. Any thread.
void check_for_updates(shell::App& app, bool manual);

// The periodic thread: waits interval_hours (0 counts as 1), clears
// AUTO_CHECK_DONE and starts an automatic check, forever.
void spawn_update_timer(shell::App& app);
[[noreturn]] void run_update_timer(shell::App& app);

// The wait before the next periodic check, in units of `hour`; saturates
// instead of overflowing.
std::chrono::milliseconds update_timer_wait(const Prefs& prefs, std::chrono::milliseconds hour);

}  // namespace updates
