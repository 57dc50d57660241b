#!/usr/bin/env bash
# Two copies of the real program on one server, both showing its one row:
# the first posts an edit of the name, then the second posts its own edit of
# that row. The second is refused with an error box and writes nothing: the
# server keeps the first copy's text. After Cancel and Refresh
# the second copy shows the first one's text, and its edit then goes through.
# Usage: e2e_office_conflict.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_pg.sh"
e2e_start "$@"
pg_start

"$tool" create --server "$PG_URI" >/dev/null
"$tool" seed --count 1 --server "$PG_URI" >/dev/null
before="$(pg_sql "SELECT sn || '=' || nama FROM tbkaryawan ORDER BY sn" | tr '\n' ' ')"
name="$(pg_sql "SELECT nama FROM tbkaryawan WHERE sn = '1001'")"
pg_site_file "$PG_URI"

"$app" &
first=$!
"$app" &
second=$!
pg_add_exit_trap 'kill -9 $first $second 2>/dev/null || true'
a="$(office_wait_window $first Karyawan 20)" || e2e_fail $first
b="$(office_wait_window $second Karyawan 20)" || e2e_fail $second
# Side by side: without a window manager both would open at one place.
xdotool windowmove "$a" 0 0
xdotool windowmove "$b" 0 380
sleep 1.5
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $first "an error box is open at start"
fi

office_append_name "$a" " Santoso"
office_post "$a"
[[ "$(pg_sql "SELECT nama FROM tbkaryawan WHERE sn = '1001'")" == "$name Santoso" ]] \
  || e2e_fail $first "the first copy's post did not reach the server"

office_append_name "$b" " Wijaya"
office_post "$b"
box="$(office_wait_window $second Tasveri_mivok 10)" \
  || e2e_fail $second "the second copy's post was not refused; the server holds: $(pg_sql "SELECT sn || '=' || nama FROM tbkaryawan ORDER BY sn" | tr '\n' ' '); windows: $(xdotool search --name . 2>/dev/null | while read -r w; do xdotool getwindowname $w; done | tr '\n' ,)"
rows="$(pg_sql "SELECT sn || '=' || nama FROM tbkaryawan ORDER BY sn" | tr '\n' ' ')"
[[ "$rows" == "${before/$name/$name Santoso}" ]] || e2e_fail $second "the server holds: $rows"

# The refused copy keeps running; dismissing the box leaves the server as it is.
xdotool windowfocus --sync "$box" key --clearmodifiers Return 2>/dev/null || xdotool key Return
sleep 0.5
kill -0 $second 2>/dev/null || e2e_fail $first "the second copy ended"
rows="$(pg_sql "SELECT sn || '=' || nama FROM tbkaryawan ORDER BY sn" | tr '\n' ' ')"
[[ "$rows" == "${before/$name/$name Santoso}" ]] || e2e_fail $second "the server holds: $rows"

# The refusal was the stale row's: once the second copy cancels and
# refreshes, it shows the first copy's text and its own edit goes through.
office_cancel "$b"
office_refresh "$b"
office_append_name "$b" " Wijaya"
office_post "$b"
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $second "the post after a refresh was refused"
fi
[[ "$(pg_sql "SELECT nama FROM tbkaryawan WHERE sn = '1001'")" == "$name Santoso Wijaya" ]] \
  || e2e_fail $second "after the refresh the server holds: $(pg_sql "SELECT nama FROM tbkaryawan WHERE sn = '1001'")"

e2e_close_window "$a"
e2e_expect_exit $first 10 0
echo "office conflict: the second copy's post was refused, nothing lost"
