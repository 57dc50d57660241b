#!/usr/bin/env bash
# The browser from the keyboard alone, on the real program under Xvfb with
# openbox: from each of the four edit boxes every navigator action by its
# key (Ctrl+Home, Ctrl+PgUp, Ctrl+PgDown, Ctrl+End, Alt+Insert, Alt+Delete,
# F2, Ctrl+Return, Alt+Backspace, F5), the delete's "Confirm" box answered
# with Enter (and once with Esc, which keeps the row); Tab still goes round
# the four boxes and "Karyawan Baru", and Esc in a box changes nothing.
# What the window shows is read through the accessibility bus; what was
# written, from the database file.
# Usage: e2e_keyboard.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_atspi.sh"
atspi_session "$0" "$@"
e2e_start "$@"
e2e_window_manager
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES

"$tool" create >/dev/null
"$tool" seed >/dev/null
db="$("$tool" path)"
rows() { sqlite3 "$db" "SELECT count(*) FROM tbkaryawan"; }
column() { sqlite3 "$db" "SELECT $1 FROM tbkaryawan ORDER BY rowid LIMIT 1 OFFSET $2"; }

"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
atspi_expect "focus=SN	sn=$(column sn 0)	buttons=0011111001" 15 $pid

key() {
  xdotool key --clearmodifiers "$@"
  sleep 0.3
}

# Tab: SN, NAMA, Jenis Kelamin, Tempat Lahir, "Karyawan Baru", SN again;
# the navigator is never reached.
for name in NAMA "Jenis Kelamin" "Tempat Lahir" "Karyawan Baru" SN; do
  key Tab
  atspi_expect "focus=$name" 5 $pid
done

declare -A field=([SN]=sn [NAMA]=nama ["Jenis Kelamin"]=jeniskelamin ["Tempat Lahir"]=tempatlahir)
declare -A shown=([SN]=sn [NAMA]=nama ["Jenis Kelamin"]=jk ["Tempat Lahir"]=tl)
box=SN
for next in NAMA "Jenis Kelamin" "Tempat Lahir" ""; do
  atspi_expect "focus=$box" 5 $pid
  n="$(rows)"
  first="$(column sn 0)"
  last="$(column sn $((n - 1)))"

  key ctrl+End
  atspi_expect "focus=$box	sn=$last	buttons=1100111001" 5 $pid
  key ctrl+Prior
  atspi_expect "sn=$(column sn $((n - 2)))" 5 $pid
  key ctrl+Home
  atspi_expect "sn=$first	buttons=0011111001" 5 $pid
  key ctrl+Next
  atspi_expect "sn=$(column sn 1)" 5 $pid
  key ctrl+Home
  atspi_expect "sn=$first" 5 $pid

  # Edit, then Cancel; a typed change, then Post.
  key F2
  atspi_expect "buttons=0011110111" 5 $pid
  key alt+BackSpace
  atspi_expect "buttons=1111111001" 5 $pid # Cancel clears the beginning flag
  before="$(column "${field[$box]}" 0)"
  key End
  xdotool type --delay 50 "x"
  atspi_expect "${shown[$box]}=${before}x	buttons=1111110111" 5 $pid
  key ctrl+Return
  atspi_expect "buttons=1111111001" 5 $pid
  [[ "$(column "${field[$box]}" 0)" == "${before}x" ]] || e2e_fail $pid "the post did not write ${before}x"
  first="$(column sn 0)"

  # Insert shows a blank row; Cancel drops it.
  key alt+Insert
  atspi_expect "focus=$box	sn=	nama=	buttons=1111110111" 5 $pid
  key alt+BackSpace
  atspi_expect "sn=$first	buttons=1111111001" 5 $pid

  # Refresh reads the row again: a change made by another program shows.
  sqlite3 "$db" "UPDATE tbkaryawan SET tempatlahir = 'Ambon $box' WHERE rowid = (SELECT min(rowid) FROM tbkaryawan)"
  key F5
  atspi_expect "tl=Ambon $box" 5 $pid

  # Delete asks; Esc keeps the row, Enter (OK, the default) deletes it.
  key alt+Delete
  confirm="$(e2e_wait_window Confirm 5)" || e2e_fail $pid "no Confirm box"
  key Escape
  e2e_until '! e2e_window Confirm >/dev/null' 5 || e2e_fail $pid "Esc did not close the box"
  [[ "$(rows)" == "$n" ]] || e2e_fail $pid "Esc deleted a row"
  key alt+Delete
  confirm="$(e2e_wait_window Confirm 5)" || e2e_fail $pid "no Confirm box"
  key Return
  e2e_until '! e2e_window Confirm >/dev/null' 5 || e2e_fail $pid "Enter did not close the box"
  e2e_until "[[ \"\$(rows)\" == $((n - 1)) ]]" 5 || e2e_fail $pid "Enter in the box did not delete the row"
  atspi_expect "focus=$box	sn=$(column sn 0)" 5 $pid

  # Esc in a box with a change: nothing happens, the row stays in edit.
  xdotool type --delay 50 "y"
  key Escape
  atspi_expect "focus=$box	buttons=1111110111" 5 $pid
  key alt+BackSpace
  atspi_expect "buttons=1111111001" 5 $pid
  if [[ -n "$next" ]]; then
    key Tab
    box="$next"
  fi
done

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "keyboard: every navigator action by its key from each of the four boxes"
