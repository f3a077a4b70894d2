#!/usr/bin/env bash
# Makes the wine prefix the Windows tests run in (64-bit, no debug output, no
# crash dialog) and makes sure its wine server runs. Safe to call from several
# tests at the same time.
#   tests/wine/prefix.sh <prefix folder> [server lifetime in seconds, or "forever"]
#
# Wine starts its session programs (services, device drivers) from the first
# program of a server's life, and they keep that program's output open: a test
# started first would keep its ctest pipe open until the server ends. So the
# server and its session are started here, with no output (and not our lock)
# attached.
set -euo pipefail
prefix="$1"
lifetime="${2:-60}"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

# The server's socket lives in /tmp/.wine-<uid>, or in the folder that the
# prefix's "wineserver" file names (Debian), under server-<dev>-<inode>.
server_running() {
  [ -d "$prefix" ] || return 1
  pgrep -u "$(id -u)" -x wineserver64 >/dev/null || pgrep -u "$(id -u)" -x wineserver >/dev/null || return 1
  local dev ino dir
  read -r dev ino < <(stat -c '%d %i' "$prefix")
  for dir in "/tmp/.wine-$(id -u)" "/tmp/$(cat "$prefix/wineserver" 2>/dev/null || true)"; do
    [ -S "$dir/server-$(printf %x "$dev")-$(printf %x "$ino")/socket" ] && return 0
  done
  return 1
}

start_server() {
  if [ "$lifetime" = forever ]; then
    wineserver -p </dev/null >/dev/null 2>&1 9>&-
  else
    wineserver -p"$lifetime" </dev/null >/dev/null 2>&1 9>&-
  fi
}

if [ ! -f "$prefix/.tavo-ready-2" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  start_server
  wineboot -i </dev/null >/dev/null 2>&1 9>&-
  # A crashing test must end with its exit code, not wait for a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 9>&-
  # No display here: without the null driver every session start waits for
  # a desktop window that cannot appear.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1 9>&-
  # The user's Desktop, Documents … link to the real home folder: installers
  # under test would leave shortcuts there. Plain folders keep them inside.
  for link in "$prefix"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
  done
  # The session that wineboot started still has the drivers it began with:
  # start it again under the settings above.
  wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
  wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
  start_server
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  touch "$prefix/.tavo-ready-2"
elif ! server_running; then
  start_server
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
fi
