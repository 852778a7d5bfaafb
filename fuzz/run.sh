#!/bin/sh
# Builds the fuzz targets with clang++ into build-fuzz and runs each one for
# SECONDS seconds (default 30) on the seed corpus the fixture builder writes.
#
#   fuzz/run.sh [SECONDS]
#
# To fuzz longer, give more seconds, or run a target by hand with any
# libFuzzer options, e.g.
#   build-fuzz/fuzz/fuzz_repair -timeout=10 -max_len=8192 CORPUS build-fuzz/fuzz/seeds
# A finding stops the run and leaves crash-*/timeout-* files in build-fuzz/fuzz/findings;
# the script then exits non-zero.
set -eu
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_FUZZ=ON -DTOLVANE_GUI=OFF -DTOLVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_inspect fuzz_repair fuzz_rebuild fuzz_seeds

# Every input is written to a file: keep that off the disk where we can, in
# a directory of our own that goes when we do (libFuzzer ends its process
# without running exit handlers, so the targets cannot clean up themselves).
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  base=/dev/shm
fi
TMPDIR=$(mktemp -d "$base/tolvane-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT INT TERM

out="$build/fuzz"
mkdir -p "$out/findings"
status=0
for target in fuzz_inspect fuzz_repair fuzz_rebuild; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  if ! "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$out/findings/$target-" "$corpus" "$out/seeds" \
      2>"$out/$target.log"; then
    status=1
    tail -n 60 "$out/$target.log"
  fi
  grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$out/$target.log" || true
done
exit $status
