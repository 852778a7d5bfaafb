#!/usr/bin/env bash
# Settings of the Wine prefix ($WINEPREFIX) the Windows tests run in:
#
# - Chinese fonts: the window asks for Microsoft YaHei, and Wine's own
#   dialogs and controls for SimSun, NSimSun, 宋体 or Segoe UI, none of which
#   Wine has; without a replacement every Chinese glyph is an empty box.
#   Each goes to Noto Sans CJK SC (Debian's fonts-noto-cjk).
# - With --null-graphics, Wine's null graphics driver: windows are made,
#   drawn nowhere, and need no display (for the window's in-process tests;
#   a console whose screen is read needs the X11 driver).
# - No menu entries on the Linux desktop from anything a test installs
#   (winemenubuilder is kept off by WINEDLLOVERRIDES, set by the caller).
#
# regedit reads a .reg file of version 5 in UTF-16 (the Chinese name).
set -euo pipefail
reg=$(mktemp --suffix=.reg)
trap 'rm -f "$reg"' EXIT
{
  printf '\xff\xfe'
  sed 's/$/\r/' <<'REG' | iconv -f UTF-8 -t UTF-16LE
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"SimSun"="Noto Sans CJK SC"
"宋体"="Noto Sans CJK SC"
"NSimSun"="Noto Sans CJK SC"
"Microsoft YaHei"="Noto Sans CJK SC"
"微软雅黑"="Noto Sans CJK SC"
"Segoe UI"="Noto Sans CJK SC"
REG
  if [ "${1:-}" = --null-graphics ]; then
    sed 's/$/\r/' <<'REG' | iconv -f UTF-8 -t UTF-16LE

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="null"
REG
  fi
} >"$reg"
wine regedit /S "$(winepath -w "$reg")" </dev/null >/dev/null 2>&1
