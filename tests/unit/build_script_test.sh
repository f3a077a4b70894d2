#!/usr/bin/env bash
# scripts/build in a small project of its own: a configure that failed (here:
# a library not installed yet) leaves a cache behind, and the next
# scripts/build, once the library is there, must configure again and build
# instead of stopping at the missing build.ninja or the cached answer.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$here/scripts/build" "$work/scripts/build"
cat >"$work/CMakePresets.json" <<'JSON'
{"version": 3,
 "configurePresets": [{"name": "default", "generator": "Ninja", "binaryDir": "${sourceDir}/build/default"}]}
JSON
# The probe's answer is cached, as a library search's is.
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(probe C)
if(NOT DEFINED HAVE_LIBRARY)
  if(EXISTS "${CMAKE_SOURCE_DIR}/library-installed")
    set(HAVE_LIBRARY ON CACHE BOOL "")
  else()
    set(HAVE_LIBRARY OFF CACHE BOOL "")
  endif()
endif()
if(NOT HAVE_LIBRARY)
  message(FATAL_ERROR "the library is not installed")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/main.c" "int main(void) { return 0; }\n")
add_executable(probe "${CMAKE_BINARY_DIR}/main.c")
CMAKE

fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"
if scripts/build >"$work/first.log" 2>&1; then fail "the first build should fail: the library is missing"; fi
[ -f build/default/CMakeCache.txt ] || fail "the failed configure left no cache (the case is not made)"
[ ! -f build/default/build.ninja ] || fail "the failed configure left a build.ninja (the case is not made)"

touch library-installed
scripts/build >"$work/second.log" 2>&1 || { cat "$work/second.log" >&2; fail "the build after installing did not succeed"; }
[ -x build/default/probe ] || fail "nothing was built"
echo "ok: a build folder left by a failed configure builds"
