#!/usr/bin/env bash
# Runs a Windows program under wine: the cross build's CMAKE_CROSSCOMPILING_EMULATOR.
#   tests/wine/run.sh --prefix=<wine prefix> <program.exe> [arguments...]
set -euo pipefail
prefix=""
if [[ "${1:-}" == --prefix=* ]]; then
  prefix="${1#--prefix=}"
  shift
fi
[ -n "$prefix" ] || { echo "run.sh: no --prefix given" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
"$here/prefix.sh" "$prefix"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The output goes through a file: programs that wine starts on the side (its
# desktop, drivers) keep the output of the program that started them open, and
# ctest would wait for them.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
wine "$@" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit "$status"
