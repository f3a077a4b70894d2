// The accepting button's rule over a scripted timeline of what the window
// system reports: when Continue starts to work, what breaks the run, and
// which keys reach the dialog.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/window-shell/dialog_consent.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using Clock = ConsentGuard::Clock;

constexpr std::size_t CONTINUE = 0, CANCEL = 1;

// One step at a time offset from the start; `accepts` is what a press of
// Continue does at that moment, after the step.
struct Step {
  std::chrono::milliseconds at;
  std::function<void(ConsentGuard&, Clock::time_point)> report;
  bool accepts;
};

void shown(ConsentGuard& g, Clock::time_point t) { g.appeared(t, {}); }
void focused(ConsentGuard& g, Clock::time_point t) { g.set_focused(true, t); }
void blurred(ConsentGuard& g, Clock::time_point t) { g.set_focused(false, t); }
void covered(ConsentGuard& g, Clock::time_point t) { g.set_covered(true, t); }
void uncovered(ConsentGuard& g, Clock::time_point t) { g.set_covered(false, t); }
void hidden(ConsentGuard& g, Clock::time_point t) { g.set_shown(false, t); }
void nothing(ConsentGuard&, Clock::time_point) {}

TEST(ConsentGuard, ContinueWorksOnlyAfterAnUnbrokenSecondShownFocusedAndUncovered) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"shown and focused, then the delay passes",
       {{0ms, shown, false}, {0ms, focused, false}, {999ms, nothing, false}, {1000ms, nothing, true}}},
      {"focused before it was shown: the run starts when it shows",
       {{0ms, focused, false}, {500ms, shown, false}, {1400ms, nothing, false}, {1500ms, nothing, true}}},
      {"never focused", {{0ms, shown, false}, {5000ms, nothing, false}}},
      {"focus lost and regained starts again",
       {{0ms, shown, false},
        {0ms, focused, false},
        {900ms, blurred, false},
        {950ms, focused, false},
        {1500ms, nothing, false},
        {1950ms, nothing, true}}},
      {"a gain reported twice starts again",
       {{0ms, shown, false}, {0ms, focused, false}, {800ms, focused, false}, {1700ms, nothing, false},
        {1800ms, nothing, true}}},
      {"uncovered starts again",
       {{0ms, shown, false},
        {0ms, focused, false},
        {600ms, covered, false},
        {2000ms, nothing, false},
        {2100ms, uncovered, false},
        {3099ms, nothing, false},
        {3100ms, nothing, true}}},
      {"losing focus after the delay stops it again",
       {{0ms, shown, false}, {0ms, focused, false}, {1200ms, nothing, true}, {1300ms, blurred, false},
        {1400ms, focused, false}, {2399ms, nothing, false}, {2400ms, nothing, true}}},
      {"hidden stops it",
       {{0ms, shown, false}, {0ms, focused, false}, {1100ms, hidden, false}, {3000ms, nothing, false}}},
  };
  const auto t0 = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentGuard guard(CONTINUE, 1000ms);
    for (const auto& s : c.steps) {
      s.report(guard, t0 + s.at);
      EXPECT_EQ(guard.admits(CONTINUE, t0 + s.at), s.accepts) << "at " << s.at.count() << " ms";
      // Cancel and closing answer at any time.
      EXPECT_TRUE(guard.admits(CANCEL, t0 + s.at));
    }
  }
}

TEST(ConsentGuard, TheDelayIsTheDialogsOwn) {
  MessageDialog dialog{"Open?", "Text", MessageKind::Info, {"Continue", "Cancel"}};
  EXPECT_FALSE(consent_guard_for(dialog)) << "a dialog without an accepting button needs no guard";
  dialog.accept_button = CONTINUE;
  dialog.accept_delay = 250ms;
  auto guard = consent_guard_for(dialog);
  ASSERT_TRUE(guard);
  const auto t0 = Clock::now();
  guard->appeared(t0, {});
  guard->set_focused(true, t0);
  EXPECT_EQ(guard->ready_at(), t0 + 250ms);
  EXPECT_FALSE(guard->admits(CONTINUE, t0 + 249ms));
  EXPECT_TRUE(guard->admits(CONTINUE, t0 + 250ms));
}

// Keys down as the dialog appears (a held Return, an arrow) reach it with
// none of their repeats nor their release; once let go, a key is fresh. A key
// first pressed during the delay reaches it, but its repeats stop when
// Continue starts to work.
TEST(ConsentGuard, KeysHeldSinceBeforeOrDuringTheDelayNeverReachContinue) {
  constexpr unsigned LEFT = 113, RETURN = 36, ESCAPE = 9, TAB = 23;
  const auto t0 = Clock::now();
  ConsentGuard guard(CONTINUE, 1000ms);
  guard.appeared(t0, {LEFT, RETURN});
  guard.set_focused(true, t0);
  struct Event {
    std::chrono::milliseconds at;
    unsigned key;
    bool pressed;
    bool reaches;
  } events[] = {
      {10ms, RETURN, true, false},  // a repeat of the held key
      {20ms, LEFT, true, false},     {30ms, ESCAPE, true, true},  {40ms, ESCAPE, false, true},
      {50ms, RETURN, false, false},  {60ms, RETURN, true, true},   // pressed again after its release
      {70ms, RETURN, false, true},   {80ms, LEFT, true, false},    {90ms, LEFT, false, false},
      {100ms, LEFT, true, true},     // fresh, during the delay: it reaches, and so do its repeats
      {600ms, LEFT, true, true},     {1000ms, LEFT, true, false},  // Continue works now: the repeats stop
      {1100ms, LEFT, false, true},   {1200ms, LEFT, true, true},   // a new press after the delay
      {1300ms, TAB, true, true},
  };
  for (const auto& e : events) {
    EXPECT_EQ(guard.key_reaches(e.key, e.pressed, t0 + e.at), e.reaches)
        << "key " << e.key << (e.pressed ? " down" : " up") << " at " << e.at.count() << " ms";
  }
}

}  // namespace
}  // namespace shell
