#!/usr/bin/env bash
# The program's server process stopped (SIGSTOP) under a running program:
# a Post gives up at the site file's deadline with a box (a Cancel pressed
# while it waits is dropped), the next Post once the server answers writes
# the edit exactly once; a Refresh on a stopped
# server gives up the same way, and the close box pressed while it waits
# ends the program cleanly once the call is over.
# Usage: e2e_office_hung.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_pg.sh"
e2e_start "$@"
pg_start

"$tool" create --server "$PG_URI" >/dev/null
"$tool" seed --count 1 --server "$PG_URI" >/dev/null
# Every row written is noted, so that a second write of the same values shows.
pg_sql "CREATE TABLE writes (op TEXT);
        CREATE FUNCTION note_write() RETURNS trigger LANGUAGE plpgsql AS
          \$\$BEGIN INSERT INTO writes VALUES (TG_OP); RETURN NULL; END\$\$;
        CREATE TRIGGER noted AFTER INSERT OR UPDATE OR DELETE ON tbkaryawan
          FOR EACH ROW EXECUTE FUNCTION note_write()" >/dev/null
name="$(pg_sql "SELECT nama FROM tbkaryawan")"
pg_site_file "$PG_URI"
printf 'deadline = 2\n' >>"$XDG_CONFIG_HOME/karyawan/database.conf"

backend() {
  pg_sql "SELECT pid FROM pg_stat_activity WHERE application_name = 'karyawan' ORDER BY backend_start DESC LIMIT 1"
}
stopped=""
resume() {
  if [[ -n "$stopped" ]]; then
    kill -CONT "$stopped" 2>/dev/null || true
    stopped=""
  fi
}
pg_add_exit_trap resume

"$app" &
pid=$!
win="$(office_wait_window $pid Karyawan 20)" || e2e_fail $pid
sleep 1.5
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $pid "an error box is open at start"
fi

# A Post on the stopped server: the box comes within the deadline.
office_append_name "$win" " Hartono"
stopped="$(backend)"
kill -STOP "$stopped"
start=$(date +%s.%N)
office_post "$win"
# Pressed while the Post waits: dropped, not replayed after it.
office_cancel "$win"
box="$(e2e_wait_window Tasveri_mivok 6)" || e2e_fail $pid "no box within the deadline"
took=$(python3 -c "import sys; print(round(float(sys.argv[2]) - float(sys.argv[1]), 1))" "$start" "$(date +%s.%N)")
echo "the box came after ${took} s"
resume
xdotool windowactivate --sync "$box" key --clearmodifiers Return 2>/dev/null || xdotool key Return
sleep 0.5
e2e_window Tasveri_mivok >/dev/null && e2e_fail $pid "the box stayed open"
[[ "$(pg_sql "SELECT count(*) FROM writes")" == 0 ]] || e2e_fail $pid "the given-up Post was written"

# Once the server answers, the same Post writes the edit, once.
office_post "$win"
sleep 0.5
e2e_window Tasveri_mivok >/dev/null && e2e_fail $pid "the post after the server answered was refused"
nama="$(pg_sql "SELECT nama FROM tbkaryawan")"
[[ "$nama" == "$name Hartono" ]] || e2e_fail $pid "the server holds '$nama'"
[[ "$(pg_sql "SELECT string_agg(op, ' ') FROM writes")" == "UPDATE" ]] || e2e_fail $pid "not written exactly once"

# A Refresh on the stopped server, and the close box pressed while it waits.
stopped="$(backend)"
kill -STOP "$stopped"
office_refresh "$win"
sleep 0.5
e2e_close_window "$win"
e2e_expect_exit $pid 10 0
resume
[[ "$(pg_sql "SELECT string_agg(op, ' ') FROM writes")" == "UPDATE" ]] || { echo "written again" >&2; exit 1; }
echo "office hung: each call gave up at its deadline, the edit was written once, the close waited for the call"
