#!/bin/sh
# Repairs a copy of each benchmark workload with two builds of the command
# line and compares what they leave behind: the files byte for byte (index
# entries, their flags, the header fields) and the logs, after collapsing
# each run of consecutive damage lines into its first line and a count.
# Prints one line per workload; exits 1 if any of them differ.
#
#   bench/cmp-identity.sh OLD_CLI NEW_CLI [WORKLOAD ...]    default: W1 W2 W2R W3
#
# The workloads (about 1 GiB each) are written by tolvane_bench --make-only
# from $TOLVANE_BUILD_DIR (default build/), into $TOLVANE_BENCH_DIR if set
# (kept there and reused by the next run), otherwise into a fresh directory
# in the build directory that is removed at the end. Each copy is deleted as
# soon as it has been compared.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_CLI NEW_CLI [WORKLOAD ...]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
[ $# -gt 0 ] || set -- W1 W2 W2R W3

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
bench=$build/bench/tolvane_bench
if [ ! -x "$bench" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >&2
    cmake --build "$build" --target tolvane_bench -j"${TOLVANE_BUILD_JOBS:-2}" >&2
fi

if [ -n "${TOLVANE_BENCH_DIR:-}" ]; then
    work=$TOLVANE_BENCH_DIR
    mkdir -p "$work"
    keep=yes
else
    work=$(mktemp -d "$build/cmp-identity-XXXXXX")
    keep=no
fi
runs=$(mktemp -d "$work/runs-XXXXXX")
cleanup() {
    rm -rf "$runs"
    [ "$keep" = yes ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The log with each run of consecutive damage lines (where bad data lies,
# and in an AVI 2.0 file in which segment) collapsed into its first line and
# the number of lines in the run.
collapse() {
    awk '
        /^(发现错误数据在第|该错误数据位于第)/ {
            if (run == 0) print
            run++
            next
        }
        { if (run > 1) print "(" run " damage lines)"; run = 0; print }
        END { if (run > 1) print "(" run " damage lines)" }
    ' "$1"
}

# Repairs a copy of $1 with the command line $2 in directory $3 (its own, so
# that the two runs' temporary indexes and file names are alike): leaves
# $3/copy.avi, $3/log and $3/status.
repair() {
    mkdir -p "$3"
    cp "$1" "$3/copy.avi"
    status=0
    (cd "$3" && "$2" repair copy.avi >log 2>&1) || status=$?
    echo "$status" >"$3/status"
}

list=$(echo "$@" | tr ' ' ',')
"$bench" --dir "$work" --make-only --only "$list" >"$runs/made"
failed=0
while read -r name path; do
    differ=0
    repair "$path" "$old" "$runs/old"
    repair "$path" "$new" "$runs/new"
    if cmp -s "$runs/old/copy.avi" "$runs/new/copy.avi"; then
        files="files identical ($(stat -c %s "$runs/new/copy.avi") bytes)"
    else
        files="FILES DIFFER ($(cmp "$runs/old/copy.avi" "$runs/new/copy.avi" 2>&1 | head -n 1))"
        differ=1
    fi
    collapse "$runs/old/log" >"$runs/old/collapsed"
    collapse "$runs/new/log" >"$runs/new/collapsed"
    lines="$(wc -l <"$runs/old/log") and $(wc -l <"$runs/new/log") lines"
    if cmp -s "$runs/old/collapsed" "$runs/new/collapsed"; then
        logs="logs identical after collapsing ($lines)"
    else
        logs="LOGS DIFFER ($lines; first difference: $(diff "$runs/old/collapsed" "$runs/new/collapsed" | sed -n 2p))"
        differ=1
    fi
    statuses="exit $(cat "$runs/old/status")/$(cat "$runs/new/status")"
    [ "$(cat "$runs/old/status")" = "$(cat "$runs/new/status")" ] || differ=1
    echo "$name: $files, $logs, $statuses"
    rm -rf "$runs/old" "$runs/new"
    [ "$differ" = 0 ] || failed=1
done <"$runs/made"
exit "$failed"
