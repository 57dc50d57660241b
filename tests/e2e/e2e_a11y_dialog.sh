#!/usr/bin/env bash
# The picture dialog of the real program under LANGUAGE=id, read through the
# accessibility bus: its labels and buttons are Indonesian (its file types
# are the program's own and stay); the first time it opens in the user's
# pictures folder (XDG_PICTURES_DIR of user-dirs.dirs), and at the next run
# of the program in the folder of the photo confirmed in the last one.
# Usage: e2e_a11y_dialog.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_atspi.sh"
atspi_session "$0" "$@"
e2e_start "$@"
e2e_window_manager
export LANG=en_US.UTF-8 LANGUAGE=id
unset LC_ALL LC_MESSAGES
export HOME="$E2E_HOME/home" XDG_CONFIG_HOME="$E2E_HOME/home/.config"
unset XDG_STATE_HOME
mkdir -p "$HOME/Gambar" "$XDG_CONFIG_HOME" "$E2E_HOME/kantor/foto"
printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_PICTURES_DIR="$HOME/Gambar"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"

"$tool" create >/dev/null
"$tool" seed >/dev/null
db="$("$tool" path)"
cp "$(sqlite3 "$db" "SELECT foto FROM tbkaryawan ORDER BY rowid LIMIT 1")" "$E2E_HOME/kantor/foto/ani.jpg"

# Starts the program, opens the entry window from the keyboard and presses
# Load Foto; sets pid, win and entry.
open_dialog() {
  "$app" &
  pid=$!
  win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
  atspi_expect "focus=SN" 15 $pid
  for _ in 1 2 3 4; do xdotool key Tab; done
  atspi_expect "focus=Karyawan Baru" 5 $pid
  xdotool key Return
  entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
  e2e_origin "$entry"
  xdotool mousemove $((X + 304)) $((Y + 196)) click 1
  e2e_until 'atspi names "dialog:" label >/dev/null 2>&1' 10 || e2e_fail $pid "no picture dialog"
}

# The folder the dialog shows: the text of its "look in" box, the combo box
# that follows the label "Cari di:".
shown_folder() {
  atspi tree "dialog:" | sed -n "/\[label\] 'Cari di:'/{n;s/^ *\[combo box\] '\(.*\)' .*/\1/p}"
}

open_dialog
labels="$(atspi names "dialog:" label | paste -sd'|')"
buttons="$(atspi names "dialog:" "push button" | paste -sd'|')"
for want in "Cari di:" "Nama berkas:" "Jenis berkas:"; do
  [[ "|$labels|" == *"|$want|"* ]] || { atspi tree "dialog:" >&2; e2e_fail $pid "no label '$want': $labels"; }
done
for want in Buka Batal Mundur Maju "Folder Induk" "Buat Folder Baru" "Tampilan Daftar" "Tampilan Rinci"; do
  [[ "|$buttons|" == *"|$want|"* ]] || { atspi tree "dialog:" >&2; e2e_fail $pid "no button '$want': $buttons"; }
done
for english in "Look in:" "File name:" "Files of type:" Open Cancel Back Forward "Parent Directory" "Detail View"; do
  [[ "|$labels|$buttons|" != *"|$english|"* ]] || e2e_fail $pid "'$english' is still English"
done
e2e_until '[[ "$(shown_folder)" == "$HOME/Gambar" ]]' 5 ||
  e2e_fail $pid "the first dialog opened in '$(shown_folder)', not the pictures folder $HOME/Gambar"

# Confirm a photo elsewhere, typed into the name box.
xdotool type --delay 20 "$E2E_HOME/kantor/foto/ani.jpg"
xdotool key Return
e2e_until '! atspi names "dialog:" label >/dev/null 2>&1' 10 || e2e_fail $pid "the dialog stayed open"
e2e_until "atspi tree 'Input Karyawan' | grep -F \"[image] 'Foto karyawan' 'ani.jpg'\" >/dev/null" 10 ||
  e2e_fail $pid "the picked photo is not shown"
e2e_close_window "$win"
e2e_expect_exit $pid 10 0
[[ -f "$HOME/.local/state/karyawan/picture-folder" ]] || e2e_fail "" "the folder was not remembered"

# The next run opens in that photo's folder.
open_dialog
e2e_until '[[ "$(shown_folder)" == "$E2E_HOME/kantor/foto" ]]' 5 ||
  e2e_fail $pid "the next run's dialog opened in '$(shown_folder)', not $E2E_HOME/kantor/foto"
xdotool key Escape
e2e_until '! atspi names "dialog:" label >/dev/null 2>&1' 10 || e2e_fail $pid "Esc did not close the dialog"
e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "dialog: Indonesian, first in the pictures folder, then in the last photo's folder"
