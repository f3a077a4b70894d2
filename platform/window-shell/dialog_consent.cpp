/*
 * Every state report ends in settle(), which sets or clears one start time, and the answers about
 * the accepting button are worked out from it. No timer runs here: callers pass in the current
 * time. Key filtering adds two sets of held keys.
 */
#include "platform/window-shell/dialog_consent.hpp"

namespace shell {

ConsentGuard::ConsentGuard(std::size_t accept_button, std::chrono::milliseconds delay)
    : button_(accept_button), delay_(delay) {}

void ConsentGuard::appeared(Clock::time_point now, const std::vector<unsigned>& keys_down) {
  stale_keys_.insert(keys_down.begin(), keys_down.end());
  set_shown(true, now);
}

void ConsentGuard::set_shown(bool shown, Clock::time_point now) {
  shown_ = shown;
  settle(now);
}

void ConsentGuard::set_focused(bool focused, Clock::time_point now) {
  // A focus change restarts the run even when the window system reports
  // the gain without the loss before it.
  if (focused && focused_) since_.reset();
  focused_ = focused;
  settle(now);
}

void ConsentGuard::set_covered(bool covered, Clock::time_point now) {
  covered_ = covered;
  settle(now);
}

// An already running start is kept, so a repeated set_shown(true) does not prolong the wait.
void ConsentGuard::settle(Clock::time_point now) {
  if (!shown_ || !focused_ || covered_) {
    since_.reset();
  } else if (!since_) {
    since_ = now;
  }
}

std::optional<ConsentGuard::Clock::time_point> ConsentGuard::ready_at() const {
  if (!since_) return std::nullopt;
  return *since_ + delay_;
}

bool ConsentGuard::accepting(Clock::time_point now) const {
  const auto ready = ready_at();
  return ready && now >= *ready;
}

bool ConsentGuard::admits(std::size_t button, Clock::time_point now) const {
  return button != button_ || accepting(now);
}

bool ConsentGuard::key_reaches(unsigned key, bool pressed, Clock::time_point now) {
  if (stale_keys_.count(key)) {
    // The release is swallowed too, but the next press then counts as new.
    if (!pressed) stale_keys_.erase(key);
    return false;
  }
  if (!pressed) {
    early_keys_.erase(key);
    return true;
  }
  // With a 500 ms delay, a key pressed at 200 ms passes and is noted; its repeat at 600 ms is
  // dropped.
  if (!accepting(now)) {
    early_keys_.insert(key);
    return true;
  }
  return !early_keys_.count(key);
}

std::optional<ConsentGuard> consent_guard_for(const MessageDialog& dialog) {
  // Tests presence, not value: button 0 gets a guard too.
  if (!dialog.accept_button) return std::nullopt;
  return ConsentGuard(*dialog.accept_button, dialog.accept_delay);
}

}  // namespace shell
