#!/usr/bin/env bash
# The Windows installer, end to end under wine64 and Xvfb: installs silently
# into a fresh wine prefix (the program, the tool, the DLLs, Qt's plugins, a
# Start-menu entry "Tasveri_mivok", an uninstaller), leaves drive D: alone;
# the installed tool (with only the DLLs the installer put beside it) makes
# and seeds the register at D:\Karyawan\Database\Karyawan.mdb; the program
# started from the Start-menu entry shows its browser window with the first
# row's name and no error box, and closes; the silent uninstaller removes the
# program and its entry and leaves the register as it was.
# Usage: e2e_windows_installer.sh BUILD_WIN_DIR   (after the target `installer`)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: e2e_windows_installer.sh BUILD_WIN_DIR}" && pwd)"
installer="$(ls "$build"/karyawan-*-setup.exe 2>/dev/null | head -1)"
[[ -f "$installer" ]] || { echo "no installer in $build: cmake --build $build --target installer" >&2; exit 1; }
for tool in Xvfb xdotool xclip xwininfo sqlite3 wrestool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
source "$here/support.sh"
source "$root/scripts/windows/wine-prefix.sh"

work="$(mktemp -d)"
passed=
cleanup() {
  wine_prefix_stop
  [[ -n "${E2E_XVFB_PID:-}" ]] && kill "$E2E_XVFB_PID" 2>/dev/null
  if [[ -n $passed ]]; then
    rm -rf "$work"
  else
    import -window root "$work/failure.png" 2>/dev/null || true
    rm -rf "$work/prefix"
    echo "kept $work (drive D:, screenshot)" >&2
  fi
  true
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

e2e_under_xvfb
e2e_window_manager
wine_prefix_fresh "$work/prefix" "$work/drive_d"
trap cleanup EXIT
unset WINEPATH # the installed program finds its DLLs beside it, or fails here
dir="$WINEPREFIX/drive_c/Program Files/Karyawan"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tasveri_mivok.lnk"

# --- install
timeout 120 "$WINE64" "$installer" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
for f in karyawan.exe karyawan-db.exe uninstall.exe Qt6Widgets.dll libpq.dll libmdb-3.dll qt.conf \
         platforms/qwindows.dll styles/qwindowsvistastyle.dll LICENSE.txt; do
  [[ -f "$dir/$f" ]] || fail "not installed: $f"
done
[[ -f "$menu" ]] || fail "no Start-menu entry Tasveri_mivok"
wrestool -l "$dir/karyawan.exe" | grep -q "name='IDI_ICON1'.*group_icon" || fail "karyawan.exe has no icon"
[[ -z "$(ls -A "$work/drive_d")" ]] || fail "the installer wrote to drive D:"

# --- the register, made by the installed tool at the program's own path
tool() { timeout 120 "$WINE64" "C:\\Program Files\\Karyawan\\karyawan-db.exe" "$@" </dev/null; }
db_win="$(tool path | tr -d '\r')"
[[ "$db_win" == 'D:\Karyawan\Database\Karyawan.mdb' ]] || fail "the tool's register path is '$db_win'"
tool create >/dev/null || fail "karyawan-db create failed"
tool seed --count 3 >/dev/null || fail "karyawan-db seed failed"
db="$work/drive_d/Karyawan/Database/Karyawan.mdb"
[[ -f "$db" ]] || fail "no register at $db"
first="$(sqlite3 "$db" "SELECT Nama FROM tbkaryawan ORDER BY rowid LIMIT 1")"
[[ -n "$first" ]] || fail "the seeded register has no first row"
sum_before="$(sha256sum "$db")"

# --- the program, from its Start-menu entry
"$WINE64" start /unix "$menu" </dev/null >/dev/null 2>&1
win="$(e2e_wait_window Karyawan 90)" || fail "the browser window did not appear"
sleep 3 # past the photo follower's first tick: a photo that fails would show its box by now
if e2e_window Tasveri_mivok >/dev/null; then
  fail "an error box is open"
fi
# The name field (104, 81, 169 x 21 in the browser) holds the first row's name.
e2e_origin "$win"
printf '' | xclip -selection clipboard
xdotool mousemove $((X + 188)) $((Y + 91)) click 1
sleep 0.5
xdotool key --window "$win" ctrl+a ctrl+c
shown=""
e2e_until '[[ -n "$(xclip -o -selection clipboard 2>/dev/null)" ]]' 10 || true
shown="$(xclip -o -selection clipboard 2>/dev/null || true)"
[[ "$shown" == "$first" ]] || fail "the browser shows '$shown', the first row is '$first'"
e2e_close_window "$win"
e2e_until '! e2e_window Karyawan >/dev/null' 20 || fail "the browser did not close"

# --- uninstall: the program and its entry go, the register stays as it was
timeout 120 "$WINE64" "C:\\Program Files\\Karyawan\\uninstall.exe" /S </dev/null >/dev/null 2>&1 ||
  fail "the uninstaller failed"
# It runs on from a copy of itself in the temporary folder.
e2e_until '[[ ! -e "$dir" ]]' 60 || fail "the program's folder is still there: $(ls "$dir")"
[[ ! -e "$menu" ]] || fail "the Start-menu entry is still there"
[[ "$(sha256sum "$db")" == "$sum_before" ]] || fail "the register changed"
passed=1
echo "windows installer: installed, showed '$first' with no error box, uninstalled; D: kept"
