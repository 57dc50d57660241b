#!/usr/bin/env bash
# Makes docs/screenshot.png: the browser window of the real program on a
# database seeded with the sample employees, under a virtual X server of its
# own, with a temporary data folder (nothing of the user's is read or
# written). Needs the program and the tool built (scripts/build.sh).
# Usage: scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/screenshot.png}"
app="$build/app/karyawan"
tool="$build/tools/karyawan-db"
[[ -x "$app" && -x "$tool" ]] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
command -v import >/dev/null || { echo "import (imagemagick) is not installed" >&2; exit 1; }

source "$root/tests/e2e/support.sh"
e2e_under_xvfb
e2e_temp_home # sets XDG_DATA_HOME to a temporary folder, removed at exit
# A window manager gives the window its title bar, as on a desktop.
if command -v openbox >/dev/null; then
  e2e_window_manager
fi
export LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$XDG_DATA_HOME/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$tool" create >/dev/null
"$tool" seed >/dev/null
"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
sleep 2 # the photo follower shows the first employee's photo on its first tick
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box is open"
fi
mkdir -p "$(dirname "$out")"
# -frame takes the window manager's frame with the window.
import -window "$win" -frame -strip "$out"
e2e_close_window "$win"
e2e_wait_exit $pid 10
echo "wrote $out"
