#!/usr/bin/env bash
# The real program on a seeded database under Xvfb: the browser window
# "Karyawan" appears, with no error box, tied to the desktop entry by its
# window class; "Karyawan Baru" shows the entry window, a top-level window of
# its own (no transient of the browser); and the program exits 0 when the
# browser's close box is used while the entry window is shown.
# Usage: e2e_smoke.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
# With KAR_E2E_SCREENSHOT=FILE set, a screenshot of the screen is kept there.
set -euo pipefail
source "$(dirname "$0")/support.sh"
e2e_start "$@"

"$tool" create >/dev/null
"$tool" seed >/dev/null

"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid

# Past the photo follower's first tick: the seeded photos load, so no error
# box may be open, and the entry window is still hidden.
sleep 1.5
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box is open"
fi
if xdotool search --onlyvisible --name '^Input Karyawan$' >/dev/null 2>&1; then
  e2e_fail $pid "the entry window is shown at start-up"
fi
class="$(xprop -id "$win" WM_CLASS)"
if [[ "$class" != *'"karyawan", "karyawan"'* ]]; then
  e2e_fail $pid "unexpected window class: $class"
fi
if [[ -n "${KAR_E2E_SCREENSHOT:-}" ]] && command -v import >/dev/null; then
  import -window root "$KAR_E2E_SCREENSHOT"
fi

# "Karyawan Baru" (81 x 33 at 392, 192 in the browser).
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 432)) $((Y + 208)) click 1
entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
transient="$(xprop -id "$entry" WM_TRANSIENT_FOR)"
if [[ "$transient" != *"not found"* ]]; then
  e2e_fail $pid "the entry window is transient: $transient"
fi
if [[ -n "${KAR_E2E_SCREENSHOT:-}" ]] && command -v import >/dev/null; then
  sleep 0.3
  import -window root "${KAR_E2E_SCREENSHOT%.*}-entry.png"
fi

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "smoke: the browser appeared and the program exited 0"
