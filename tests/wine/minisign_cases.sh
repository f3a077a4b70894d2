#!/usr/bin/env bash
# Runs a Windows test program under wine with the minisign unit test's keys
# and signatures, made beside wine by tests/fixtures/minisign_cases.py; the
# program finds their folder in MINISIGN_CASES (as wine sees it).
#   tests/wine/minisign_cases.sh --prefix=<wine prefix> <program.exe> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="${1#--prefix=}"
shift
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
python3 "$here/../fixtures/minisign_cases.py" --dir "$dir"
MINISIGN_CASES="Z:$dir" "$here/run.sh" --prefix="$prefix" "$@"
