#!/bin/sh
# Builds and runs the repair benchmark.
#
#   bench/run.sh [options]            e.g. bench/run.sh --runs 5 --cold
#
# Options go to tolvane_bench (see bench/README.md): --dir DIR, --runs N,
# --size-mib N, --only W1,W2,W3,W4,W5, --no-ffmpeg, --no-window, --cold, --scaling,
# --keep, --cli PATH.
#
# The build directory is $TOLVANE_BUILD_DIR, by default build/ in the
# repository; it is configured (with the window, which the benchmark drives)
# if it is not yet. The workloads, about 1 GiB each (W4, W5: 4 GiB), go to a fresh directory
# in the build directory (on the repository's disk) unless --dir says
# otherwise, and are deleted at the end unless --keep is given.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DTOLVANE_GUI=ON
fi
cmake --build "$build" --target tolvane_bench -j"${TOLVANE_BUILD_JOBS:-2}"
exec "$build/bench/tolvane_bench" "$@"
