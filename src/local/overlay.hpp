// The operator overlay: the "in control" strip that the backend asks for
// while an agent drives the desktop, its poller, and the Stop command of its
// page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"
#include "src/local/poller.hpp"

namespace tavo {

inline constexpr std::string_view OVERLAY_LABEL = "overlay";
inline constexpr std::string_view OVERLAY_PATH = "/api/operator/desktop/overlay";
inline constexpr std::string_view OVERLAY_STOP_PATH = "/api/operator/desktop/stop";

// Main thread: makes sure the overlay exists, is shown and stays on top;
// whether it is visible.
bool show_overlay(shell::App& app, const MonitorQuery& primary_monitor);
// Main thread: asks the overlay to close when it exists.
void close_overlay(shell::App& app);

// What overlay_stop hands back: null, or "Local Mode isn't running" / "the
// local backend didn't answer".
using OverlayStopAnswer = std::function<void(os::Result<shell::Json>)>;

// The page command, called on the main thread: asks the backend the pollers
// address to stop its agent, then closes the overlay. The request runs on a
// thread of its own; `answer` runs later on the main thread (never when the
// App has gone meanwhile).
void overlay_stop(shell::App& app, OverlayStopAnswer answer);

// One poll: show and report, or close.
void poll_overlay_once(const PollerContext& context);
// The same, for a loop: may_be_shown is false once the overlay was closed and
// not shown since, which spares the main thread a close that would do nothing.
void poll_overlay_once(const PollerContext& context, bool& may_be_shown);
// The thread body: a poll every overlay_interval until the group stops.
void poll_overlay(PollerContext context);
void spawn_overlay_poller(PollerContext context);

}  // namespace tavo
