#!/usr/bin/env bash
# Runs a command on the current X display with a window manager, as a desktop
# session would have. Used by scripts/test inside xvfb-run.
set -u
# One session bus for the whole run, ended with it, so nothing the tests start
# has to launch a bus of its own that outlives them. What the bus and its
# services print goes to TAVO_TEST_SESSION_LOG when that is set.
if [ -z "${TAVO_TEST_SESSION_BUS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  export TAVO_TEST_SESSION_BUS=1
  exec dbus-run-session --dbus-daemon="$(cd "$(dirname "$0")" && pwd)/session-bus-daemon.sh" -- "$0" "$@"
fi
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export NO_AT_BRIDGE=1
openbox >/dev/null 2>&1 &
wm=$!
# Give the window manager a moment to own the screen.
for _ in $(seq 1 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
  sleep 0.1
done
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
