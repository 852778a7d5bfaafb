#!/usr/bin/env bash
# Installs build-win/tolvane-<version>-setup.exe silently into a fresh Wine
# prefix (build-win/wine-install), checks what it installed (the programs,
# the Start-menu shortcut, the Apps & Features entry with version and
# publisher), repairs a damaged recording with the installed command line
# (the bytes the Linux build writes, from scripts/windows-testdata.sh), then
# uninstalls silently and checks that nothing is left.
#
#   scripts/check-windows-installer.sh VERSION
#
# Run by scripts/dev windows, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$1
setup="build-win/tolvane-$version-setup.exe"
data=build-win/testdata
[ -f "$setup" ] || { echo "no $setup" >&2; exit 1; }

export WINEPREFIX="$PWD/build-win/wine-install" WINEDEBUG=-all
# No Mono or Gecko; and no menu entries on the Linux desktop for the
# shortcut the installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
fail() {
  echo "installer check: $*" >&2
  exit 1
}

wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
drive="$WINEPREFIX/drive_c"
dir="$drive/Program Files/Tolvane"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvane.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane'

# The installer runs to its end before wine returns.
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed ($?)"
wineserver -w
for f in tolvane.exe tolvane-cli.exe uninstall.exe; do
  [ -f "$dir/$f" ] || fail "not installed: Program Files/Tolvane/$f"
done
cmp -s "$dir/tolvane-cli.exe" build-win/tolvane-cli.exe || fail "the installed tolvane-cli.exe is not the built one"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
grep -q "DisplayVersion.*REG_SZ.*$version\$" <<<"$entry" || fail "no DisplayVersion $version in $key: $entry"
grep -q "Publisher.*REG_SZ.*Tolvane" <<<"$entry" || fail "no Publisher in $key: $entry"
grep -q "UninstallString.*uninstall.exe" <<<"$entry" || fail "no UninstallString in $key: $entry"
[ -z "$(ls "$WINEPREFIX/drive_c/users/"*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/ 2>/dev/null | grep -i tolvane)" ] ||
  fail "a per-user shortcut too"

# The version in the file names is the one the program prints.
printed=$(wine "C:\\Program Files\\Tolvane\\tolvane-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[ "$printed" = "tolvane-cli $version" ] || fail "--version prints '$printed', the setup is named for $version"

# The installed command line repairs a recording as the Linux build does.
work="$drive/work"
mkdir -p "$work"
cp "$data/damaged.avi" "$work/clip.avi"
(cd "$work" && wine "C:\\Program Files\\Tolvane\\tolvane-cli.exe" repair clip.avi </dev/null >/dev/null 2>&1) ||
  fail "the installed tolvane-cli.exe did not repair the file"
cmp -s "$work/clip.avi" "$data/repaired-on-linux.avi" || fail "the installed CLI's repair differs from Linux's"
rm -rf "$work"

# The uninstaller copies itself to the temporary folder and runs from
# there, so that it can delete itself: wine returns at once; wait for every
# process of the prefix to end.
wine "C:\\Program Files\\Tolvane\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
wineserver -w
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is left"
if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "the Apps & Features entry is left"; fi
left=$(find "$drive" -iname '*tolvane*' 2>/dev/null)
[ -z "$left" ] || fail "left behind: $left"
wineserver -w
echo "installer check: installed, repaired a file, uninstalled; nothing left"
