#!/usr/bin/env bash
# The real program on a seeded database under Xvfb: the browser window
# "Karyawan" appears, with no error box, tied to the desktop entry by its
# window class; "Karyawan Baru" shows the entry window as a window transient
# for the browser (kept off the taskbar); and the program exits 0 when the
# browser's close box is used while the entry window is shown.
# Usage: e2e_smoke.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
# With KAR_E2E_SCREENSHOT=FILE set, a screenshot of the screen is kept there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/support.sh"
e2e_under_xvfb "$@"
app="$1"
tool="$2"

e2e_temp_home
"$tool" create >/dev/null
"$tool" seed >/dev/null

"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || { kill -9 $pid; exit 1; }

# Past the photo follower's first tick: the seeded photos load, so no error
# box may be open, and the entry window is still hidden.
sleep 1.5
if e2e_window Tasveri_mivok >/dev/null; then
  echo "an error box is open" >&2
  kill -9 $pid
  exit 1
fi
if xdotool search --onlyvisible --name '^Input Karyawan$' >/dev/null 2>&1; then
  echo "the entry window is shown at start-up" >&2
  kill -9 $pid
  exit 1
fi
class="$(xprop -id "$win" WM_CLASS)"
if [[ "$class" != *'"karyawan", "karyawan"'* ]]; then
  echo "unexpected window class: $class" >&2
  kill -9 $pid
  exit 1
fi
if [[ -n "${KAR_E2E_SCREENSHOT:-}" ]] && command -v import >/dev/null; then
  import -window root "$KAR_E2E_SCREENSHOT"
fi

# "Karyawan Baru" (81 x 33 at 392, 192 in the browser).
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 432)) $((Y + 208)) click 1
entry="$(e2e_wait_window 'Input Karyawan' 10)" || { kill -9 $pid; exit 1; }
transient="$(xprop -id "$entry" WM_TRANSIENT_FOR)"
if [[ "$transient" != *"$(printf '0x%x' "$win")"* ]]; then
  echo "the entry window is not transient for the browser: $transient" >&2
  kill -9 $pid
  exit 1
fi
if [[ -n "${KAR_E2E_SCREENSHOT:-}" ]] && command -v import >/dev/null; then
  sleep 0.3
  import -window root "${KAR_E2E_SCREENSHOT%.*}-entry.png"
fi

e2e_close_window "$win"
e2e_wait_exit $pid 10
if [[ "$E2E_EXIT_CODE" != 0 ]]; then
  echo "exit code $E2E_EXIT_CODE, expected 0" >&2
  exit 1
fi
echo "smoke: the browser appeared and the program exited 0"
