#!/usr/bin/env bash
# Both windows are ordinary top-level windows under a real window manager
# (openbox): "Karyawan Baru" brings the entry window in front and activates
# it; a click into the browser brings the browser in front of it. The entry
# window is no transient of the browser and stays off the taskbar and pager
# every time it is shown, so the program keeps one taskbar entry.
# Usage: e2e_window_stacking.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
e2e_start "$@"
e2e_window_manager

"$tool" create >/dev/null
"$tool" seed >/dev/null

"$app" &
pid=$!
browser="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
browser="$(printf '0x%x' "$browser")"
e2e_until '[[ "$(e2e_active)" == "$browser" ]]' 10 || e2e_fail $pid "the browser did not become active"

# "Karyawan Baru" (81 x 33 at 392, 192 in the browser's client area).
press_karyawan_baru() {
  e2e_origin "$browser"
  xdotool mousemove $((X + 432)) $((Y + 208)) click 1
}

# The entry window must be in front of the browser and active.
expect_entry_in_front() {
  e2e_until '[[ "$(e2e_topmost Karyawan "Input Karyawan")" == "$entry" ]]' 10 \
    || e2e_fail $pid "$1: the entry window is not in front: $(e2e_stacking | tr '\n' ' ')"
  e2e_until '[[ "$(e2e_active)" == "$entry" ]]' 10 \
    || e2e_fail $pid "$1: the entry window is not active (active: $(e2e_active))"
}

expect_off_taskbar() {
  local state
  state="$(xprop -id "$entry" _NET_WM_STATE)"
  [[ "$state" == *_NET_WM_STATE_SKIP_TASKBAR* && "$state" == *_NET_WM_STATE_SKIP_PAGER* ]] \
    || e2e_fail $pid "$1: the entry window is not kept off the taskbar: $state"
}

press_karyawan_baru
entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
entry="$(printf '0x%x' "$entry")"
expect_entry_in_front "first showing"
expect_off_taskbar "first showing"
transient="$(xprop -id "$entry" WM_TRANSIENT_FOR)"
[[ "$transient" == *"not found"* ]] || e2e_fail $pid "the entry window is transient: $transient"
type="$(xprop -id "$entry" _NET_WM_WINDOW_TYPE)"
[[ "$type" == *_NET_WM_WINDOW_TYPE_NORMAL* ]] || e2e_fail $pid "the entry window is no normal window: $type"

# A click into the browser's client area where the entry window does not
# cover it (left of the labels) brings the browser in front.
e2e_origin "$browser"
xdotool mousemove $((X + 4)) $((Y + 20)) click 1
e2e_until '[[ "$(e2e_topmost Karyawan "Input Karyawan")" == "$browser" ]]' 10 \
  || e2e_fail $pid "a click into the browser left the entry window in front: $(e2e_stacking | tr '\n' ' ')"
e2e_until '[[ "$(e2e_active)" == "$browser" ]]' 10 || e2e_fail $pid "the browser is not active after a click"

# "Karyawan Baru" again: the shown entry window comes in front again.
press_karyawan_baru
expect_entry_in_front "second press"

# Hidden with its close box and shown again: still off the taskbar.
e2e_close_window "$entry"
e2e_until '! xdotool search --onlyvisible --name "^Input Karyawan\$" >/dev/null 2>&1' 10 \
  || e2e_fail $pid "the close box did not hide the entry window"
e2e_until '[[ "$(e2e_active)" != "$entry" ]]' 10 || true
xdotool mousemove $((X + 4)) $((Y + 20)) click 1
press_karyawan_baru
# Qt makes a new native window for a window shown again after a close.
entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
entry="$(printf '0x%x' "$entry")"
expect_entry_in_front "showing after the close box"
expect_off_taskbar "showing after the close box"

# The browser is the one window on the taskbar.
bstate="$(xprop -id "$browser" _NET_WM_STATE)"
[[ "$bstate" != *SKIP_TASKBAR* ]] || e2e_fail $pid "the browser is off the taskbar: $bstate"

e2e_close_window "$browser"
e2e_expect_exit $pid 10 0
echo "window stacking: either window comes in front, the entry window stays off the taskbar"
