#!/usr/bin/env bash
# tests/summary.py over what ctest really writes: a small project whose tests
# pass, fail, skip, are disabled or cannot start, then a run that found no
# test and one that wrote no file. The line must count as ctest does, and
# the exit code must be non-zero whenever anything failed.
# Usage: summary_test.sh PYTHON
set -euo pipefail
python="$1"
here="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(counts NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED ON)
add_test(NAME not_built COMMAND ${CMAKE_BINARY_DIR}/never-built)
add_test(NAME setup_fails COMMAND false)
set_tests_properties(setup_fails PROPERTIES FIXTURES_SETUP fixture)
add_test(NAME needs_setup COMMAND true)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED fixture)
CMAKE
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake -G Ninja -S "$work" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" --output-junit "$work/all.xml" >/dev/null 2>&1 || true
ctest --test-dir "$work/build" -R '^passes$' --output-junit "$work/good.xml" >/dev/null 2>&1 \
  || fail "the passing test failed"
ctest --test-dir "$work/build" -R '^nothing$' --no-tests=error --output-junit "$work/empty.xml" >/dev/null 2>&1 || true

# expect LINE CODE FILE...
expect() {
  local want="$1" want_code="$2" got code=0
  shift 2
  got="$("$python" "$here/tests/summary.py" "$@" 2>/dev/null)" || code=$?
  [ "$got" = "$want" ] || fail "$* gave \"$got\", not \"$want\""
  [ "$code" = "$want_code" ] || fail "$* ended with $code, not $want_code"
}
# A test that could not start (not built, its fixture failed) has failed.
expect "1 passed, 4 failed, 2 skipped" 1 "$work/all.xml"
expect "1 passed, 0 failed" 0 "$work/good.xml"
expect "0 passed, 1 failed" 1 "$work/empty.xml"
expect "1 passed, 1 failed" 1 "$work/good.xml" "$work/missing.xml"
echo "ok: the summary counts as ctest does"
