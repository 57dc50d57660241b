#!/usr/bin/env bash
# The last-resort report under a window manager with the real event loop: a
# four-column table without Tempatlahir stops start-up while the browser's
# links are completed. The number column did bind, so the photo follower
# would find a row whose photo fails every second; while the report
# ("Application Error") is up no tick and no other box may run. OK ends the
# program at once with exit code 1, leaving the table as it was.
# Usage: e2e_fatal_report.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
e2e_start "$@"
e2e_window_manager

db="$("$tool" path)"
mkdir -p "$(dirname "$db")"
sqlite3 "$db" "CREATE TABLE tbkaryawan (sn TEXT, nama TEXT, jeniskelamin TEXT, foto TEXT);
               INSERT INTO tbkaryawan VALUES ('1', 'Ani', 'Perempuan', '/nowhere/ani.bmp');"

"$app" &
pid=$!
box="$(e2e_wait_window 'Application Error' 20)" || e2e_fail $pid

# Three ticks' worth of time: no error box (captioned with the title) comes,
# and the report is the one window of the program that is shown.
sleep 3.2
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box was opened over the report"
fi
shown="$(xdotool search --onlyvisible --pid $pid 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | sort -u)"
[[ "$shown" == "Application Error" ]] || e2e_fail $pid "windows shown besides the report: $shown"

# The report takes input at once: OK (Enter) ends the program with code 1.
xdotool windowactivate --sync "$box" key --clearmodifiers Return
e2e_expect_exit $pid 3 1
rows="$(sqlite3 "$db" "SELECT count(*) || sn || foto FROM tbkaryawan")"
[[ "$rows" == "11/nowhere/ani.bmp" ]] || { echo "the table changed: $rows" >&2; exit 1; }
echo "fatal report: nothing ran over the report, OK ended the program with 1"
