#!/usr/bin/env bash
# Installs the Debian package as a user would (apt-get install ./FILE.deb),
# checks the installed programs, the menu entry, the icons and the manual
# pages, then removes the package and checks that nothing it installed is
# left behind.
#
#   scripts/check-package.sh [build/tolvane_VERSION_amd64.deb]
#
# It changes the machine's installed packages (as root, or through sudo), so
# `scripts/dev test` does not run it; CI does, after the tests (.ci/run). It
# refuses to start where tolvane is already installed, and removes the package
# again even when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

deb="${1:-}"
if [ -z "$deb" ]; then
  shopt -s nullglob
  debs=(build/tolvane_*_amd64.deb)
  shopt -u nullglob
  if [ ${#debs[@]} -ne 1 ]; then
    echo "check-package: expected one build/tolvane_*_amd64.deb (scripts/dev package makes it), found ${#debs[@]}" >&2
    exit 2
  fi
  deb="${debs[0]}"
fi
deb="$(realpath "$deb")"

# sudo drops the caller's environment, so the variable goes inside it.
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The checks' own tools: the validator and the menu's MIME cache, man, ffmpeg
# for a real file, strace to see the window open its file, file for the icons.
tools=(desktop-file-utils man-db ffmpeg strace file)
missing=()
for p in "${tools[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

if installed tolvane; then
  echo "check-package: tolvane is already installed here; remove it first (apt-get purge tolvane)" >&2
  exit 2
fi

passed=0
failed=0
ok() {
  echo "ok: $1"
  passed=$((passed + 1))
}
fail() {
  echo "FAILED: $1" >&2
  failed=$((failed + 1))
}
# check DESCRIPTION COMMAND...: one named check, passed when COMMAND succeeds.
check() {
  local what="$1"
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

work="$(mktemp -d)"
tracer_pid=""
# Stops the window started below, and its tracer, if they still run.
stop_window() {
  [ -n "$tracer_pid" ] || return 0
  local pid
  pid="$(cat "$work/window.pid" 2>/dev/null || true)"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait "$tracer_pid" 2>/dev/null || true
  tracer_pid=""
}
cleanup() {
  stop_window
  if installed tolvane; then
    echo "check-package: removing the package after a failure"
    apt_get purge -y -qq tolvane >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# --- Install ------------------------------------------------------------------
apt_get install -y -qq "$deb"
version="$(dpkg-query -W -f='${Version}' tolvane)"
dpkg -L tolvane | sort >"$work/files"
echo "== installed tolvane $version"

check "tolvane on PATH is /usr/bin/tolvane" test "$(command -v tolvane)" = /usr/bin/tolvane
check "tolvane-cli on PATH is /usr/bin/tolvane-cli" test "$(command -v tolvane-cli)" = /usr/bin/tolvane-cli
# The programs say "1.1b1" where the package says "1.1~b1" (see CMakeLists.txt).
cli_version="$(/usr/bin/tolvane-cli --version)"
check "tolvane-cli --version ($cli_version) matches the package ($version)" \
  test "$cli_version" = "tolvane-cli ${version/\~/}"

entry=/usr/share/applications/tolvane.desktop
validation="$(desktop-file-validate "$entry" 2>&1)" || validation+=" (exit status $?)"
check "desktop-file-validate $entry" test -z "$validation"
[ -n "$validation" ] && echo "$validation" >&2
# desktop-file-utils' trigger lists the entry for AVI files: "open with".
check "the menu's MIME cache offers tolvane.desktop for video/x-msvideo" \
  grep -Eq '^video/x-msvideo=(.*;)?tolvane\.desktop;' /usr/share/applications/mimeinfo.cache
icons_ok=true
icon_count=0
for icon in /usr/share/icons/hicolor/*/apps/tolvane.png; do
  [ -e "$icon" ] || continue
  icon_count=$((icon_count + 1))
  size="$(basename "$(dirname "$(dirname "$icon")")")"  # 48x48
  file -b "$icon" | grep -q "^PNG image data, ${size/x/ x }," || { echo "$icon: $(file -b "$icon")" >&2; icons_ok=false; }
done
check "the icon in the hicolor theme ($icon_count sizes, each a PNG of its size)" \
  test "$icons_ok" = true -a "$icon_count" -ge 4
check "man -w tolvane-cli" test "$(man -w tolvane-cli)" = /usr/share/man/man1/tolvane-cli.1.gz
check "man -w tolvane" test "$(man -w tolvane)" = /usr/share/man/man1/tolvane.1.gz
man_text="$(MANWIDTH=80 man tolvane-cli 2>/dev/null)" || true
check "man tolvane-cli shows the page" grep -q "rebuild the index of damaged AVI files" <<<"$man_text"
# The Chinese pages, where man looks for a zh_CN locale (the locale itself
# need not be installed here: the page is rendered by its path).
for page in tolvane-cli tolvane; do
  check "the Chinese page of $page renders" \
    grep -q "^名称" <<<"$(MANWIDTH=80 man -l /usr/share/man/zh_CN/man1/$page.1.gz 2>/dev/null)"
done

# --- The installed command line repairs a real file ---------------------------
# ffmpeg writes a short AVI with video and audio; a copy loses its idx1 as a
# recording does when the recorder dies. The repair must write the index back
# as ffmpeg wrote it: the same entries and flags in the same place, the headers
# and the movie data untouched, so the repaired copy is the recorded file again.
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:duration=4 -c:v mpeg4 -g 12 -c:a pcm_s16le \
  "$work/recorded.avi"
idx1_at="$(grep -obUa idx1 "$work/recorded.avi" | tail -n 1 | cut -d: -f1 || true)"
if [ -z "$idx1_at" ]; then
  echo "check-package: ffmpeg wrote no idx1 index; cannot make a broken copy" >&2
  exit 1
fi
cp "$work/recorded.avi" "$work/broken.avi"
truncate -s "$idx1_at" "$work/broken.avi"
repair_log="$(cd "$work" && /usr/bin/tolvane-cli repair broken.avi 2>&1)" && status=0 || status=$?
echo "$repair_log"
check "the installed tolvane-cli repairs an ffmpeg-made file cut before its index (exit $status)" \
  test "$status" -eq 0
check "the repair logs 文件修复完成" grep -q "文件修复完成" <<<"$repair_log"
check "the repaired file is byte for byte the file ffmpeg wrote ($(stat -c %s "$work/recorded.avi") bytes, idx1 at $idx1_at)" \
  cmp "$work/recorded.avi" "$work/broken.avi"

# --- The installed window starts with a file ----------------------------------
# `tolvane FILE` on Qt's offscreen platform, with a Chinese name holding a
# space as a file manager passes it. strace shows the inspection open the named
# file read-only; the window must then still be running its event loop. The
# wait ends as soon as the file is opened; 60 s is only an upper bound.
cp "$work/recorded.avi" "$work/片段 一.avi"
# strace writes bytes outside ASCII as octal escapes.
strace_quoted() {
  local b out=""
  for b in $(printf '%s' "$1" | od -An -v -tu1); do
    if [ "$b" -ge 128 ]; then out+="$(printf '\\%03o' "$b")"; else out+="$(printf "\\$(printf '%03o' "$b")")"; fi
  done
  printf '%s' "$out"
}
opened_pattern="\"$(strace_quoted "$work/片段 一.avi")\", O_RDONLY"
# The shell notes its process id, then becomes the window: the id to stop it by.
(cd "$work" && exec strace -f -qq -e trace=openat -o "$work/trace" \
  sh -c 'echo $$ >window.pid && exec env QT_QPA_PLATFORM=offscreen /usr/bin/tolvane "$1"' sh "片段 一.avi") &
tracer_pid=$!
opened=false
for _ in $(seq 1 600); do
  if grep -qF "$opened_pattern" "$work/trace" 2>/dev/null; then
    opened=true
    break
  fi
  kill -0 "$tracer_pid" 2>/dev/null || break
  sleep 0.1
done
window_pid="$(cat "$work/window.pid" 2>/dev/null || true)"
check "the installed tolvane FILE starts offscreen and inspects FILE" test "$opened" = true
check "the window is still running after the inspection" kill -0 "${window_pid:-none}"
stop_window

# --- Remove -------------------------------------------------------------------
apt_get purge -y -qq tolvane
check "the package is removed" bash -c '! dpkg-query -W -f="\${Status}" tolvane 2>/dev/null | grep -q "ok installed"'
left=()
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder stays only where another package still owns it.
    dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <"$work/files"
check "nothing the package installed is left ($(wc -l <"$work/files") paths)" test ${#left[@]} -eq 0
[ ${#left[@]} -gt 0 ] && printf 'left behind: %s\n' "${left[@]}" >&2
check "tolvane is no longer on PATH" bash -c '! command -v tolvane && ! command -v tolvane-cli'
check "the menu's MIME cache no longer names tolvane.desktop" \
  bash -c '! grep -q "tolvane\.desktop" /usr/share/applications/mimeinfo.cache'

echo "check-package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
