#include "src/updates/idle_install.hpp"

#include <future>
#include <system_error>
#include <thread>

#include "src/updates/notices.hpp"
#include "src/updates/staged_update.hpp"
#include "src/updates/updates_context.hpp"

namespace updates {

std::atomic<std::uint64_t> LAST_FOCUSED{0};

bool idle_look(bool focused, bool staged, std::optional<std::uint64_t> now, std::uint64_t idle_seconds) {
  if (focused) {
    LAST_FOCUSED.exchange(now.value_or(0));
    return false;
  }
  if (!staged || !now) return false;
  std::uint64_t last = LAST_FOCUSED.load();
  std::uint64_t idle = *now > last ? *now - last : 0;
  return idle >= idle_seconds;
}

namespace {

// Asked on the main thread; a loop that has ended answers "not focused".
bool main_window_focused(shell::App& app) {
  auto answer = app.post_to_main([&app] {
    auto main = app.window(std::string(MAIN_WINDOW));
    if (!main) return false;
    // A hidden window may keep the focus flag; it is not being used.
    auto visible = main->is_visible();
    auto focused = main->is_focused();
    return visible && *visible && focused && *focused;
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace

void run_idle_install(shell::App& app) {
  auto context = updates_context(app);
  for (;;) {
    std::this_thread::sleep_for(context->timings.idle_look);
    bool focused = main_window_focused(app);
    if (idle_look(focused, update_ready().has_value(), now_seconds(app), context->timings.idle_seconds))
      (void)app.post_to_main([&app] { (void)apply_staged_update(app, true); });
  }
}

void spawn_idle_install(shell::App& app) {
  LAST_FOCUSED.exchange(now_seconds(app).value_or(0));
  try {
    std::thread([&app] { run_idle_install(app); }).detach();
  } catch (const std::system_error& e) {
    os::die(std::string("can't start the idle-install thread: ") + e.what());
  }
}

}  // namespace updates
