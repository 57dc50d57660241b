#!/usr/bin/env bash
# Two machines of one office, on one server, each with a home of its own:
# clerk A saves a new employee with a photo picked from A's Pictures folder;
# the photo file is then moved away, and clerk B, who never had it, sees that
# employee's photo (the same pixels A saw) with no error box, from the copy
# the save stored on the server. B's idle minute on that row sends no
# statement to the server, and a new picture stored for that path shows on
# B within seconds.
# Usage: e2e_office_photos.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_pg.sh"
e2e_start "$@"
for needed in xdotool import compare identify psql sqlite3; do
  command -v "$needed" >/dev/null || { echo "SKIP: $needed not installed"; exit 0; }
done
pg_start
"$tool" create --server "$PG_URI" >/dev/null

work="$PG_DIR/work"
mkdir -p "$work"
# One home per machine, with its own site file, data and cache folders.
machine() {
  local home="$work/$1"
  mkdir -p "$home/config/karyawan" "$home/data" "$home/cache" "$home/Pictures"
  printf 'server = %s\n' "$PG_URI" >"$home/config/karyawan/database.conf"
  echo "$home"
}
a_home="$(machine a)"
b_home="$(machine b)"
# The environment of the machine at home $1 (exec'd by env, so that $! is
# the program's own process).
homes() {
  echo "HOME=$1 XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache XDG_STATE_HOME=$1/state"
}
photo="$a_home/Pictures/siti.jpg"
# A portrait as the tool draws them for sample employees.
"$tool" create "$work/seed/k.mdb" >/dev/null
"$tool" seed --count 2 "$work/seed/k.mdb" >/dev/null
cp "$(ls "$work/seed/Foto/"*.jpg | head -n 1)" "$photo"

# Image1 of the browser: at 12, 8 in Panel1 at 312, 32; 89 x 121.
grab_photo() {
  import -window "$1" -crop 89x121+324+40 +repage "$2"
}

# ---------------------------------------------------------------- clerk A
env $(homes "$a_home") "$app" >"$work/a.log" 2>&1 &
first=$!
pg_add_exit_trap 'kill -9 $first 2>/dev/null || true'
a="$(office_wait_window $first Karyawan 20)" || e2e_fail $first "A did not start: $(cat "$work/a.log")"
sleep 1
office_click "$a" 432 208 # Karyawan Baru
entry="$(office_wait_window $first "Input Karyawan" 10)" || e2e_fail $first "no entry window"
xdotool windowfocus --sync "$entry" 2>/dev/null || true
sleep 0.5
type_into() {
  office_click "$1" "$2" "$3"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 -- "$4"
}
type_into "$entry" 150 58 "101"
type_into "$entry" 150 98 "Siti Aminah"
type_into "$entry" 120 130 "Perempuan"
type_into "$entry" 150 162 "Medan"
office_click "$entry" 304 196 # Load Foto
dialog="$(office_wait_window $first Open 10)" || e2e_fail $first "no picture dialog"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 -- "$a_home/Pictures/"
sleep 0.3
xdotool key Return
sleep 0.8
# In the photo's folder now: its name alone (a full path typed there
# leaves Open disabled).
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 -- "$(basename "$photo")"
sleep 1
xdotool key Return
sleep 0.5
if office_wait_window $first Open 1 >/dev/null 2>&1; then
  xdotool key Return
fi
sleep 0.5
office_click "$entry" 56 224 # Save
sleep 2.5 # the follower's next tick shows the new (first and only) row's photo
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $first "A's save showed an error box"
fi
[[ "$(pg_sql "SELECT sn || '|' || foto FROM tbkaryawan")" == "101|$photo" ]] \
  || e2e_fail $first "the server holds: $(pg_sql "SELECT sn || '|' || foto FROM tbkaryawan")"
[[ "$(pg_sql "SELECT count(*) FROM karyawan_photo_path WHERE path = '$photo'")" == 1 ]] \
  || e2e_fail $first "the save stored no photo on the server"
grab_photo "$a" "$work/a.png"
colours="$(identify -format %k "$work/a.png")"
(( colours > 100 )) || e2e_fail $first "A's box shows no photo ($colours colours)"
e2e_close_window "$a"
e2e_expect_exit $first 10 0

# The photo leaves A's machine.
mv "$photo" "$work/elsewhere.jpg"

# Every statement from now on is logged, with the program's connection name.
pg_sql "ALTER SYSTEM SET log_statement = 'all'" >/dev/null
pg_sql "ALTER SYSTEM SET log_line_prefix = '[%a] '" >/dev/null
pg_sql "SELECT pg_reload_conf()" >/dev/null

# ---------------------------------------------------------------- clerk B
env $(homes "$b_home") "$app" >"$work/b.log" 2>&1 &
second=$!
pg_add_exit_trap 'kill -9 $second 2>/dev/null || true'
b="$(office_wait_window $second Karyawan 20)" || e2e_fail $second "B did not start: $(cat "$work/b.log")"
sleep 3
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $second "B showed an error box for the photo"
fi
grab_photo "$b" "$work/b.png"
differ="$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)"
[[ "$differ" == 0 ]] || e2e_fail $second "B's photo differs from A's in $differ pixels"
hash="$(sha256sum "$work/elsewhere.jpg" | cut -d' ' -f1)"
cmp -s "$b_home/cache/karyawan/photos/$hash" "$work/elsewhere.jpg" \
  || e2e_fail $second "B's cache holds no copy named by the photo's hash"

# An idle minute on that row: the follower ticks sixty times and asks the
# server nothing.
statements() { grep -c '^\[karyawan' "$PG_DIR/server.log" || true; }
before="$(statements)"
# B's start read the register and the photo: the log does see its statements.
(( before > 0 )) || e2e_fail $second "the server logged no statement of B's start"
sleep 60
after="$(statements)"
(( after == before )) || e2e_fail $second "B's idle minute sent $((after - before)) statement(s): $(grep '^\[karyawan' "$PG_DIR/server.log" | tail -n 5)"
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $second "an error box opened during the idle minute"
fi
grab_photo "$b" "$work/b2.png"
differ="$(compare -metric AE "$work/a.png" "$work/b2.png" null: 2>&1 || true)"
[[ "$differ" == 0 ]] || e2e_fail $second "after the minute B's photo differs in $differ pixels"

# Clerk A's machine stores another picture under the same path (a copy
# with --append, as a clerk's save would): B shows it within seconds.
"$tool" create "$work/more.mdb" >/dev/null
sqlite3 "$work/more.mdb" "INSERT INTO tbkaryawan VALUES ('102', 'Budi', 'Laki-laki', 'Solo', '$photo')"
cp "$(ls "$work/seed/Foto/"*.jpg | sed -n 2p)" "$photo"
"$tool" copy --append "$work/more.mdb" "$PG_URI" >/dev/null
rm "$photo"
sleep 3
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $second "an error box opened after the photo changed"
fi
grab_photo "$b" "$work/b3.png"
differ="$(compare -metric AE "$work/a.png" "$work/b3.png" null: 2>&1 || true)"
[[ "$differ" != 0 ]] || e2e_fail $second "B still shows the old photo"
colours="$(identify -format %k "$work/b3.png")"
(( colours > 100 )) || e2e_fail $second "B's box shows no photo after the change ($colours colours)"

e2e_close_window "$b"
e2e_expect_exit $second 10 0
echo "office photos: B showed A's photo from the server, its idle minute asked nothing, a new one showed"
