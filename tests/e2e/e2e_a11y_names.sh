#!/usr/bin/env bash
# The real program as a screen reader reads it (AT-SPI), under LANGUAGE=id:
# no control of the browser, of the entry window, of the picture dialog or
# of its larger preview is without a name or a role; the navigator's
# buttons are named in Indonesian and report their keys, the entry window's boxes by their
# captions, the photos "Foto karyawan" with their file name as description.
# Usage: e2e_a11y_names.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_atspi.sh"
atspi_session "$0" "$@"
e2e_start "$@"
e2e_window_manager
export LANG=en_US.UTF-8 LANGUAGE=id
unset LC_ALL LC_MESSAGES
export HOME="$E2E_HOME/home" XDG_CONFIG_HOME="$E2E_HOME/config" XDG_STATE_HOME="$E2E_HOME/state"
mkdir -p "$HOME"

"$tool" create >/dev/null
"$tool" seed >/dev/null
db="$("$tool" path)"
photo="$(sqlite3 "$db" "SELECT foto FROM tbkaryawan ORDER BY rowid LIMIT 1")"

"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
atspi_expect "focus=SN" 15 $pid

fail_with_tree() {
  atspi tree "$1" >&2 || true
  e2e_fail $pid "$2"
}

# The browser.
atspi unnamed Karyawan || fail_with_tree Karyawan "the browser has controls without a name"
mapfile -t buttons < <(atspi names Karyawan "push button")
navigator="$(IFS=,; echo "${buttons[*]:0:10}")"
expected="Pertama,Sebelumnya,Berikutnya,Terakhir,Sisipkan,Hapus,Ubah,Simpan,Batal,Segarkan"
[[ "$navigator" == "$expected" ]] || e2e_fail $pid "navigator named '$navigator', expected '$expected'"
# Each button's key, as its action's key binding (Qt offers no action on
# a disabled button): on the first row, then on the last row in edit.
keys="$(atspi keys Karyawan | paste -sd,)"
expected="Berikutnya=Ctrl+PgDown,Terakhir=Ctrl+End,Sisipkan=Alt+Ins,Hapus=Alt+Del,Ubah=F2,Segarkan=F5"
[[ "$keys" == "$expected" ]] || e2e_fail $pid "the navigator's key bindings are '$keys', expected '$expected'"
xdotool key ctrl+End F2
atspi_expect "buttons=1100110111" 5 $pid
keys="$(atspi keys Karyawan | paste -sd,)"
expected="Pertama=Ctrl+Home,Sebelumnya=Ctrl+PgUp,Sisipkan=Alt+Ins,Hapus=Alt+Del,Simpan=Ctrl+Return"
expected+=",Batal=Alt+Backspace,Segarkan=F5"
[[ "$keys" == "$expected" ]] || e2e_fail $pid "the navigator's key bindings are '$keys', expected '$expected'"
xdotool key alt+BackSpace ctrl+Home
atspi_expect "buttons=0011111001" 5 $pid
[[ "$(atspi names Karyawan "tool bar")" == "Navigator data" ]] || fail_with_tree Karyawan "the navigator has no name"
[[ "$(atspi names Karyawan image)" == "Foto karyawan" ]] || fail_with_tree Karyawan "the photo is not named"
e2e_until "atspi tree Karyawan | grep -F >/dev/null \"[image] 'Foto karyawan' '$(basename "$photo")'\"" 10 ||
  fail_with_tree Karyawan "the photo's description is not its file name"

# The entry window, opened with the keyboard: Tab to "Karyawan Baru", Enter.
for _ in 1 2 3 4; do xdotool key Tab; done
atspi_expect "focus=Karyawan Baru" 5 $pid
xdotool key Return
entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
atspi unnamed "Input Karyawan" || fail_with_tree "Input Karyawan" "the entry window has controls without a name"
texts="$(atspi names "Input Karyawan" text | paste -sd,)"
# The gender box's edit part is the third; the box itself is labelled by
# its caption (on this platform Qt names a combo box after its text).
[[ "$texts" == "SN,NAMA,Jenis Kelamin,Tempat Lahir" ]] || fail_with_tree "Input Karyawan" "the entry boxes are named '$texts'"
[[ "$(atspi labels "Input Karyawan" "combo box")" == "Jenis Kelamin" ]] ||
  fail_with_tree "Input Karyawan" "the gender box is not labelled by its caption"
[[ "$(atspi names "Input Karyawan" image)" == "Foto karyawan" ]] || fail_with_tree "Input Karyawan" "no photo name"

# The picture dialog ("Load Foto", 65 x 25 at 272, 184), with a picture
# picked so that its preview pane shows, then the larger preview.
e2e_origin "$entry"
xdotool mousemove $((X + 304)) $((Y + 196)) click 1
atspi unnamed "dialog:" >/dev/null 2>&1 || true # waits for it
atspi unnamed "dialog:" || fail_with_tree "dialog:" "the picture dialog has controls without a name"
atspi tree "dialog:" >&2
xdotool type --delay 20 "$photo"
sleep 1
atspi unnamed "dialog:" || fail_with_tree "dialog:" "the dialog with a preview has controls without a name"
atspi press "dialog:" "Buka pratinjau yang lebih besar" || fail_with_tree "dialog:" "no larger-preview button in the pane"
e2e_until "atspi names 'dialog:$(basename "$photo")' image >/dev/null 2>&1" 10 ||
  fail_with_tree "dialog:" "no larger preview"
atspi unnamed "dialog:$(basename "$photo")" ||
  fail_with_tree "dialog:$(basename "$photo")" "the larger preview has controls without a name"
xdotool key Escape
sleep 0.5
xdotool key Escape
e2e_until '! atspi names "dialog:" "push button" >/dev/null 2>&1' 5 || true

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "a11y names: every control of both windows and of the dialog is named, in Indonesian"
