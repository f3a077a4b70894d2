#include "src/updates/check_start.hpp"

#include <limits>
#include <system_error>
#include <thread>

#include "src/local/local_mode.hpp"
#include "src/updates/update_task.hpp"
#include "src/updates/updates_context.hpp"

namespace updates {

std::atomic<bool> UPDATE_CHECK_RUNNING{false};
std::atomic<bool> AUTO_CHECK_DONE{false};

bool admit_update_check(bool manual, bool local) {
  if (!manual) {
    if (local) return false;
    if (AUTO_CHECK_DONE.exchange(true)) return false;
  }
  // An automatic check turned away here keeps AUTO_CHECK_DONE set: the
  // running check serves this period.
  return !UPDATE_CHECK_RUNNING.exchange(true);
}

void check_for_updates(shell::App& app, bool manual) {
  bool local = tavo::LOCAL_PORT.is_set();
  if (!admit_update_check(manual, local)) return;
  try {
    std::thread([&app, manual, local] { update_task(app, manual, local); }).detach();
  } catch (const std::system_error&) {
    UPDATE_CHECK_RUNNING = false;  // no task: the next trigger may try again
  }
}

std::chrono::milliseconds update_timer_wait(const Prefs& prefs, std::chrono::milliseconds hour) {
  auto hours = static_cast<std::uint64_t>(update_interval(prefs).count());
  auto unit = static_cast<std::uint64_t>(hour.count() > 0 ? hour.count() : 1);
  // Both are far below the limit with real values; tests pass short hours.
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 2);
  if (hours > limit / unit) return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(limit));
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(hours * unit));
}

void run_update_timer(shell::App& app) {
  auto context = updates_context(app);
  for (;;) {
    auto wait = update_timer_wait(load_prefs(app), context->timings.hour);
    // sleep_until on a deadline that would overflow the clock is avoided by
    // capping each sleep; the total wait stays the same.
    constexpr auto step = std::chrono::hours(24 * 365);
    while (wait > std::chrono::milliseconds::zero()) {
      auto slice = std::min<std::chrono::milliseconds>(wait, step);
      std::this_thread::sleep_for(slice);
      wait -= slice;
    }
    AUTO_CHECK_DONE = false;
    check_for_updates(app, false);
  }
}

void spawn_update_timer(shell::App& app) {
  try {
    std::thread([&app] { run_update_timer(app); }).detach();
  } catch (const std::system_error& e) {
    os::die(std::string("can't start the update timer thread: ") + e.what());
  }
}

}  // namespace updates
