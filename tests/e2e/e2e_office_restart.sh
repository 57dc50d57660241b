#!/usr/bin/env bash
# The server stopped and started under a running program: the program is
# not restarted, and the next Post after the server is back writes the edit.
# Usage: e2e_office_restart.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_pg.sh"
e2e_start "$@"
pg_start

"$tool" create --server "$PG_URI" >/dev/null
"$tool" seed --count 1 --server "$PG_URI" >/dev/null
name="$(pg_sql "SELECT nama FROM tbkaryawan")"
pg_site_file "$PG_URI"

"$app" &
pid=$!
win="$(office_wait_window $pid Karyawan 20)" || e2e_fail $pid
sleep 1.5
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box is open at start"
fi

pg_server_stop
pg_server_start

office_append_name "$win" " Hartono"
office_post "$win"
sleep 0.5
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "the post after the restart was refused"
fi
nama="$(pg_sql "SELECT nama FROM tbkaryawan")"
[[ "$nama" == "$name Hartono" ]] || e2e_fail $pid "the server holds '$nama'"

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "office restart: the post after the server's restart was written"
