# Shared by the end-to-end scripts: runs them on a virtual X server of their
# own and finds and closes the program's windows without a window manager.
#
# A script starts with
#     set -euo pipefail
#     source "$(dirname "$0")/support.sh"
#     e2e_start "$@"

# Starts a virtual X server of its own for the calling script (a screen of
# $E2E_SCREEN, 1024x768x24 unless set) and points
# DISPLAY at it; it is stopped when the script exits. The server picks a free
# display number itself (-displayfd), so scripts run in parallel never race
# for one, as xvfb-run -a can.
e2e_under_xvfb() {
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }
  local fifo
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1024x768x24}" -nolisten tcp 3>"$fifo" 2>/dev/null &
  E2E_XVFB_PID=$!
  trap 'kill "$E2E_XVFB_PID" 2>/dev/null; true' EXIT
  local number=""
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [[ -z "$number" ]]; then
    echo "Xvfb did not start" >&2
    kill "$E2E_XVFB_PID" 2>/dev/null || true
    exit 1
  fi
  export DISPLAY=":$number"
  unset QT_QPA_PLATFORM
}

# A fresh XDG_DATA_HOME for the program, removed at exit.
# Also stops the X server of e2e_under_xvfb at exit.
e2e_temp_home() {
  E2E_HOME="$(mktemp -d)"
  trap 'rm -rf "$E2E_HOME"; [[ -n "${E2E_XVFB_PID:-}" ]] && kill "$E2E_XVFB_PID" 2>/dev/null; true' EXIT
  export XDG_DATA_HOME="$E2E_HOME"
}

# Prints the id of a window whose name is exactly $1 (xdotool's search is a
# case-insensitive pattern: the program's own leader window is "karyawan").
e2e_window() {
  local w
  for w in $(xdotool search --name "^$1\$" 2>/dev/null); do
    if [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$1" ]]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# Waits up to $2 seconds for the window named $1 and prints its id.
e2e_wait_window() {
  local name="$1" tries=$(( ${2:-20} * 10 )) w
  while (( tries-- > 0 )); do
    if w="$(e2e_window "$name")"; then
      echo "$w"
      return 0
    fi
    sleep 0.1
  done
  echo "no window named '$name' appeared" >&2
  return 1
}

# Asks a window to close as its close box does (WM_DELETE_WINDOW).
e2e_close_window() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/xclose.py" "$1"
}

# Waits up to $2 seconds for process $1 (a job of the calling shell) to end
# and sets E2E_EXIT_CODE. Kills it and fails when it does not end in time.
# Call it directly, not in $(...): a subshell cannot wait for the job.
e2e_wait_exit() {
  local pid="$1" tries=$(( ${2:-10} * 10 ))
  while (( tries-- > 0 )) && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not end" >&2
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 1
  fi
  E2E_EXIT_CODE=0
  wait "$pid" || E2E_EXIT_CODE=$?
}

# The start of every script: its own X server and a fresh data folder, both
# removed at exit; sets app and tool to the paths of the program and of the
# database tool given as $1 and $2.
e2e_start() {
  e2e_under_xvfb
  app="$1"
  tool="$2"
  e2e_temp_home
}

# Ends the script as failed: prints $2 (when given), kills the program
# (process $1) and exits 1.
e2e_fail() {
  if [[ -n "${2:-}" ]]; then
    echo "$2" >&2
  fi
  kill -9 "$1" 2>/dev/null || true
  exit 1
}

# Waits up to $2 seconds for the program (process $1) to end and fails the
# script unless its exit code is $3.
e2e_expect_exit() {
  e2e_wait_exit "$1" "$2"
  if [[ "$E2E_EXIT_CODE" != "$3" ]]; then
    echo "exit code $E2E_EXIT_CODE, expected $3" >&2
    exit 1
  fi
}

# Starts openbox on the script's X server and waits until it manages
# windows (it has set _NET_SUPPORTING_WM_CHECK on the root window). It ends
# with the X server. Fails when openbox is not installed.
e2e_window_manager() {
  command -v openbox >/dev/null || { echo "openbox is not installed" >&2; exit 1; }
  openbox --sm-disable >/dev/null 2>&1 &
  local tries=100
  while (( tries-- > 0 )); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      return 0
    fi
    sleep 0.1
  done
  echo "openbox did not start" >&2
  exit 1
}

# Prints the client windows as the window manager stacks them, bottom first,
# one id a line in hexadecimal (0x...).
e2e_stacking() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed -e 's/^[^#]*# //' -e 's/, /\n/g'
}

# Prints the id of the topmost of the program's windows named $@ (exact names).
e2e_topmost() {
  local ids=() name id w
  for name in "$@"; do
    id="$(e2e_window "$name")" && ids+=("$(printf '0x%x' "$id")")
  done
  local top=""
  while read -r w; do
    for id in "${ids[@]}"; do
      [[ "$(printf '0x%x' "$w")" == "$id" ]] && top="$id"
    done
  done < <(e2e_stacking)
  echo "$top"
}

# Prints the active window's id in hexadecimal (0x...), or nothing.
e2e_active() {
  local w
  w="$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')"
  [[ -n "$w" && "$w" != 0x0 ]] && printf '0x%x\n' "$w"
  true
}

# Waits up to $2 seconds until command $1 (a string evaluated) succeeds.
e2e_until() {
  local tries=$(( ${2:-5} * 10 ))
  while (( tries-- > 0 )); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Sets X and Y to the screen position of window $1's client area.
# (xdotool getwindowgeometry counts the frame's offset twice under a
# reparenting window manager.)
e2e_origin() {
  local info
  info="$(xwininfo -id "$1")"
  X="$(sed -n 's/.*Absolute upper-left X: *\(-\?[0-9]*\).*/\1/p' <<<"$info")"
  Y="$(sed -n 's/.*Absolute upper-left Y: *\(-\?[0-9]*\).*/\1/p' <<<"$info")"
}
