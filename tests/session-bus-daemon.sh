#!/usr/bin/env bash
# The test session's D-Bus daemon, as dbus-run-session starts it, with its
# output and that of the services it starts (portals, accessibility) sent to
# TAVO_TEST_SESSION_LOG: they warn about what a test display lacks.
exec dbus-daemon "$@" 2>>"${TAVO_TEST_SESSION_LOG:-/dev/stderr}"
