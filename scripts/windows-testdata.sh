#!/usr/bin/env bash
# What the Windows window's tests compare against, made on the Linux side
# (a Linux ffmpeg cannot run inside Wine):
#
#   scripts/windows-testdata.sh OUT_DIR LINUX_TOLVANE_CLI
#
# OUT_DIR/damaged.avi            a 2-second ffmpeg recording (MPEG-4 video,
#                                PCM audio) cut off at 70 %, as a recorder
#                                that dies leaves it: no index, a torn chunk
# OUT_DIR/repaired-on-linux.avi  the same file repaired by the Linux build
#
# The window's test repairs a copy of damaged.avi under Wine and expects
# repaired-on-linux.avi byte for byte.
set -euo pipefail
out=$1
cli=$(realpath "$2")
mkdir -p "$out"
ffmpeg -v error -y -f lavfi -i testsrc=duration=2:size=160x120:rate=25 \
  -f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -g 10 -c:a pcm_s16le "$out/whole.avi"
size=$(stat -c %s "$out/whole.avi")
head -c $((size * 7 / 10)) "$out/whole.avi" >"$out/damaged.avi"
rm "$out/whole.avi"
cp "$out/damaged.avi" "$out/repaired-on-linux.avi"
# In the output folder: the repair keeps its temporary index in the current one.
(cd "$out" && "$cli" repair repaired-on-linux.avi >/dev/null)
cmp -s "$out/damaged.avi" "$out/repaired-on-linux.avi" && { echo "the Linux repair changed nothing" >&2; exit 1; }
exit 0
