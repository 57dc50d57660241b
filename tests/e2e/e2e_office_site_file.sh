#!/usr/bin/env bash
# A site file switches the real program to a PostgreSQL server: with
# `server = URI` in ${XDG_CONFIG_HOME}/karyawan/database.conf and no database
# file at all, the browser opens without an error box on the server's rows,
# and an edit posted with the navigator lands on the server, byte for byte,
# appended to the text the browser showed.
# Usage: e2e_office_site_file.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_pg.sh"
e2e_start "$@"
pg_start

"$tool" create --server "$PG_URI" >/dev/null
"$tool" seed --count 1 --server "$PG_URI" >/dev/null
pg_sql "UPDATE tbkaryawan SET nama = 'Dewi ''O''Neil; DROP'"
pg_site_file "$PG_URI"
[[ ! -e "$("$tool" path)" ]] || { echo "a database file exists" >&2; exit 1; }

"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
sleep 1.5
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box is open on a server with one row"
fi

office_append_name "$win" " ñandú 日本"
office_post "$win"
nama="$(pg_sql "SELECT nama FROM tbkaryawan WHERE sn = '1001'")"
[[ "$nama" == "Dewi 'O'Neil; DROP ñandú 日本" ]] || e2e_fail $pid "the server holds '$nama'"
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box is open after the post"
fi

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "office site file: the program showed and edited the server's row"
