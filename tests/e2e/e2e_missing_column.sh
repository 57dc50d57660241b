#!/usr/bin/env bash
# The real program on a table that lacks the bound column sn: start-up stops
# with the last-resort report (a box titled "Application Error"), the
# browser is never shown, and when the box is dismissed with Enter the
# program exits with code 1.
# Usage: e2e_missing_column.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
e2e_start "$@"

db="$("$tool" path)"
mkdir -p "$(dirname "$db")"
sqlite3 "$db" "CREATE TABLE tbkaryawan (nomor TEXT, nama TEXT, jeniskelamin TEXT, tempatlahir TEXT, foto TEXT);
               INSERT INTO tbkaryawan VALUES ('1', 'Ani', 'Perempuan', 'Bogor', '');"

"$app" &
pid=$!
box="$(e2e_wait_window 'Application Error' 20)" || e2e_fail $pid
if xdotool search --onlyvisible --name '^Karyawan$' >/dev/null 2>&1; then
  e2e_fail $pid "the browser was shown before the report"
fi

xdotool windowfocus --sync "$box" key --clearmodifiers Return
e2e_expect_exit $pid 10 1
# The table is left as it was.
rows="$(sqlite3 "$db" 'SELECT count(*) FROM tbkaryawan')"
[[ "$rows" == 1 ]] || { echo "the table changed" >&2; exit 1; }
echo "missing column: the last-resort report came and the program exited 1"
