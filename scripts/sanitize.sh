#!/bin/sh
# Builds the core, the command line and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan and runs the whole test suite
# there. Any report from either sanitizer ends the test that caused it.
#
#   scripts/sanitize.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"

cmake -S "$root" -B "$build" -DTOLVANE_SANITIZE=ON -DTOLVANE_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS
cd "$build"
# The gigabyte-sized AVI 2.0 cases run once, in the normal build.
ctest --output-on-failure -j2 -LE large
