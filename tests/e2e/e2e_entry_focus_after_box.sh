#!/usr/bin/env bash
# Under a real window manager (openbox), the picture dialog and the error box
# hand the focus back to the entry window that opened them. The window
# manager itself passes over a window kept off the taskbar and would give
# the focus to the browser, raising it over the entry window, so that what
# the clerk types next lands in the browser's row.
# Usage: e2e_entry_focus_after_box.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
e2e_start "$@"
e2e_window_manager

"$tool" create >/dev/null
"$tool" seed --count 2 >/dev/null

"$app" &
pid=$!
browser="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
browser="$(printf '0x%x' "$browser")"
e2e_until '[[ "$(e2e_active)" == "$browser" ]]' 10 || e2e_fail $pid "the browser did not become active"

# "Karyawan Baru" (81 x 33 at 392, 192 in the browser's client area).
e2e_origin "$browser"
xdotool mousemove $((X + 432)) $((Y + 208)) click 1
entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
entry="$(printf '0x%x' "$entry")"
e2e_until '[[ "$(e2e_active)" == "$entry" ]]' 10 || e2e_fail $pid "the entry window is not active"

# "Load Foto" (65 x 25 at 272, 184 in the entry window's client area).
press_load_foto() {
  e2e_origin "$entry"
  xdotool mousemove $((X + 304)) $((Y + 196)) click 1
  e2e_wait_window Open 10 >/dev/null || e2e_fail $pid "the picture dialog did not open"
  e2e_until '[[ "$(e2e_active)" == "$(printf 0x%x "$(e2e_window Open)")" ]]' 10 \
    || e2e_fail $pid "the picture dialog is not active"
}

expect_entry_active() {
  e2e_until '[[ "$(e2e_active)" == "$entry" ]]' 10 \
    || e2e_fail $pid "$1: the focus went to $(e2e_active), not to the entry window $entry"
  e2e_until '[[ "$(e2e_topmost Karyawan "Input Karyawan")" == "$entry" ]]' 10 \
    || e2e_fail $pid "$1: the browser came in front of the entry window"
}

# The dialog cancelled.
press_load_foto
xdotool key Escape
e2e_until '! e2e_window Open >/dev/null' 10 || e2e_fail $pid "Esc did not close the dialog"
expect_entry_active "dialog cancelled"

# A file that does not exist confirmed: the error box, then OK.
press_load_foto
xdotool key ctrl+a type "$E2E_HOME/missing.jpg"
xdotool key Return
box="$(e2e_wait_window Tasveri_mivok 10)" || e2e_fail $pid "no error box for a missing photo"
e2e_until '[[ "$(e2e_active)" == "$(printf 0x%x "$box")" ]]' 10 || e2e_fail $pid "the error box is not active"
xdotool key Return
e2e_until '! e2e_window Tasveri_mivok >/dev/null' 10 || e2e_fail $pid "OK did not close the error box"
expect_entry_active "error box closed"

e2e_close_window "$browser"
e2e_expect_exit $pid 10 0
echo "entry focus: the dialog and the error box give the focus back to the entry window"
