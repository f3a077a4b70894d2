// The rule of a dialog's accepting button, kept in one place for every
// backend: the button does nothing until the dialog has been shown, focused
// and uncovered for its delay without a break, and keys that were already
// down when the dialog appeared never reach it. So typing meant for another
// window, or a click aimed at something that was there a moment ago, cannot
// consent. A backend keeps one guard per such dialog and tells it what its
// window system reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "platform/window-shell/app.hpp"

namespace shell {

class ConsentGuard {
 public:
  using Clock = std::chrono::steady_clock;

  ConsentGuard(std::size_t accept_button, std::chrono::milliseconds delay);

  // The dialog appeared (was mapped) with these keys held down: their
  // repeats and releases are not the user's answer.
  void appeared(Clock::time_point now, const std::vector<unsigned>& keys_down);
  // Every break (hidden, focus lost, covered) starts the delay again.
  void set_shown(bool shown, Clock::time_point now);
  void set_focused(bool focused, Clock::time_point now);
  void set_covered(bool covered, Clock::time_point now);

  // When the accepting button will work if nothing breaks the run; none:
  // the delay is not running.
  std::optional<Clock::time_point> ready_at() const;
  bool accepting(Clock::time_point now) const;
  // Whether pressing `button` now answers the dialog.
  bool admits(std::size_t button, Clock::time_point now) const;
  std::size_t accept_button() const { return button_; }

  // Whether a key event may reach the dialog. A key held since before the
  // dialog appeared never does until it has been let go; a key first
  // pressed during the delay does, but its repeats stop once Continue
  // works, so that holding it cannot carry the focus there.
  bool key_reaches(unsigned key, bool pressed, Clock::time_point now);

 private:
  void settle(Clock::time_point now);

  std::size_t button_;
  std::chrono::milliseconds delay_;
  bool shown_ = false;
  bool focused_ = false;
  bool covered_ = false;
  std::optional<Clock::time_point> since_;  // start of the current unbroken run
  std::set<unsigned> stale_keys_;  // down before the dialog appeared
  std::set<unsigned> early_keys_;  // pressed during the delay, still down
};

// The guard a dialog asks for; none when it has no accepting button.
std::optional<ConsentGuard> consent_guard_for(const MessageDialog& dialog);

}  // namespace shell
