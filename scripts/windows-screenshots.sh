#!/usr/bin/env bash
# The screenshots of the Windows programs in docs/screenshots/, taken under
# Wine on Xvfb, after scripts/dev windows:
#
#   scripts/windows-screenshots.sh
#
# windows-window.png     the window after repairing a damaged recording with
#                        a Chinese name (Enter in the name box)
# windows-installer.png  the installer's first page, in Chinese
#
# Wine's virtual desktop (explorer /desktop=) draws the title bars that a
# bare Xvfb has no window manager for. It does not return when its windows
# close, so everything is ended with wineserver -k. Needs xdotool for the
# key press and ffmpeg (x11grab) for the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in xvfb-run xdotool ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool (Debian: xvfb, xdotool, ffmpeg)" >&2; exit 1; }
done
version=$(cat build-win/version.txt)
# The window in Chinese, whatever UI language Wine reports.
export WINEPREFIX="$PWD/build-win/wine-shots" WINEDEBUG=-all LANG=C.UTF-8 TOLVANE_LANG=zh
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX" docs/screenshots
export VERSION=$version
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  trap "wineserver -k </dev/null >/dev/null 2>&1" EXIT
  wineboot -i </dev/null >/dev/null 2>&1
  scripts/wine-settings.sh
  folder="$WINEPREFIX/drive_c/录像"
  mkdir -p "$folder"
  cp build-win/testdata/damaged.avi "$folder/损坏的录像.avi"
  grab() {  # grab X Y W H OUT
    ffmpeg -v error -y -f x11grab -video_size 1024x768 -i "$DISPLAY" -frames:v 1 \
      -vf "crop=$3:$4:$1:$2" "$5"
  }
  wine explorer /desktop=shots,1024x768 build-win/tolvane.exe "C:\\录像\\损坏的录像.avi" </dev/null >/dev/null 2>&1 &
  sleep 6
  xdotool search --name "^Tolvane " windowactivate --sync 2>/dev/null || true
  xdotool key Return
  sleep 4
  grab 340 180 300 330 docs/screenshots/windows-window.png
  wineserver -k </dev/null >/dev/null 2>&1 || true
  sleep 1
  # The installer picks its pages by the user interface language, which
  # Wine takes from the locale variables (no need for the locale on Linux).
  LC_ALL=zh_CN.UTF-8 wine explorer /desktop=shots,1024x768 "build-win/tolvane-$VERSION-setup.exe" \
    </dev/null >/dev/null 2>&1 &
  sleep 8
  grab 219 135 585 497 docs/screenshots/windows-installer.png
'
ls -l docs/screenshots/windows-*.png
