#!/usr/bin/env bash
# The office register's photos where they cannot be stored, on the real
# program: a photo larger than the limit is not stored, and the Save says so
# in a box once the employee is saved; a register whose administrator made
# the table by hand, for a role that may not make the photo tables, works as
# on the file: the save stores the row alone, and another machine without
# the file gets the usual "Cannot open file" box.
# Usage: e2e_office_photos_limits.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/support_pg.sh"
e2e_start "$@"
for needed in xdotool convert psql; do
  command -v "$needed" >/dev/null || { echo "SKIP: $needed not installed"; exit 0; }
done
pg_start
work="$PG_DIR/work"
mkdir -p "$work"

# A machine's home at $work/$1, its site file naming server $2.
machine() {
  local home="$work/$1"
  mkdir -p "$home/config/karyawan" "$home/data" "$home/cache" "$home/Pictures"
  printf 'server = %s\n' "$2" >"$home/config/karyawan/database.conf"
  echo "$home"
}
homes() {
  echo "HOME=$1 XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache XDG_STATE_HOME=$1/state"
}
type_into() {
  office_click "$1" "$2" "$3"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 -- "$4"
}
# In the program $1 (process) with browser $2: a new employee numbered $3
# with the photo $4, saved.
save_employee() {
  local pid="$1" browser="$2" sn="$3" photo="$4" entry dialog
  office_click "$browser" 432 208 # Karyawan Baru
  entry="$(office_wait_window "$pid" "Input Karyawan" 10)" || e2e_fail "$pid" "no entry window"
  xdotool windowfocus --sync "$entry" 2>/dev/null || true
  sleep 0.5
  type_into "$entry" 150 58 "$sn"
  type_into "$entry" 150 98 "Pegawai $sn"
  type_into "$entry" 120 130 "Perempuan"
  type_into "$entry" 150 162 "Medan"
  office_click "$entry" 304 196 # Load Foto
  dialog="$(office_wait_window "$pid" Open 10)" || e2e_fail "$pid" "no picture dialog"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 -- "$(dirname "$photo")/"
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
  if office_wait_window "$pid" Open 1 >/dev/null 2>&1; then
    xdotool key Return
  fi
  sleep 1
  if e2e_window Tasveri_mivok >/dev/null; then
    e2e_fail "$pid" "loading the photo $photo showed an error box"
  fi
  office_click "$entry" 56 224 # Save
  sleep 1.5
}

# ------------------------------------------- a photo larger than the limit
"$tool" create --server "$PG_URI" >/dev/null
a_home="$(machine a "$PG_URI")"
big="$a_home/Pictures/poster.bmp"
convert -size 2600x2700 xc:'#3060a0' -type TrueColor "BMP3:$big"
(( $(stat -c %s "$big") > 20971520 )) || e2e_fail 0 "the poster is not over the limit"
env $(homes "$a_home") "$app" >"$work/a.log" 2>&1 &
first=$!
pg_add_exit_trap 'kill -9 $first 2>/dev/null || true'
a="$(office_wait_window $first Karyawan 20)" || e2e_fail $first "A did not start: $(cat "$work/a.log")"
sleep 1
save_employee $first "$a" 201 "$big"
box="$(office_wait_window $first Tasveri_mivok 10)" || e2e_fail $first "the save said nothing of the photo"
[[ "$(pg_sql "SELECT sn || '|' || foto FROM tbkaryawan")" == "201|$big" ]] \
  || e2e_fail $first "the server holds: $(pg_sql "SELECT sn || '|' || foto FROM tbkaryawan")"
[[ "$(pg_sql "SELECT count(*) FROM karyawan_photo")" == 0 ]] || e2e_fail $first "the poster was stored"
xdotool windowfocus --sync "$box" key --clearmodifiers Return 2>/dev/null || xdotool key Return
sleep 0.5
e2e_close_window "$a"
e2e_expect_exit $first 10 0

# -------------------------------- a table made by hand, no photo tables
pg_sql_on postgres "CREATE DATABASE handmade ENCODING 'UTF8' TEMPLATE template0" >/dev/null
pg_sql_on handmade "CREATE ROLE clerk LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC;
  CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, tempatlahir TEXT, foto TEXT);
  GRANT ALL ON tbkaryawan TO clerk" >/dev/null
handmade="postgresql://clerk@127.0.0.1:$PG_PORT/handmade"
c_home="$(machine c "$handmade")"
d_home="$(machine d "$handmade")"
photo="$c_home/Pictures/siti.bmp"
convert -size 40x60 gradient:red-blue -type TrueColor "BMP3:$photo"
env $(homes "$c_home") "$app" >"$work/c.log" 2>&1 &
third=$!
pg_add_exit_trap 'kill -9 $third 2>/dev/null || true'
c="$(office_wait_window $third Karyawan 20)" || e2e_fail $third "C did not start: $(cat "$work/c.log")"
sleep 1
save_employee $third "$c" 301 "$photo"
if e2e_window Tasveri_mivok >/dev/null; then
  e2e_fail $third "the save on a register without photo tables showed a box"
fi
[[ "$(pg_sql_on handmade "SELECT sn || '|' || foto FROM tbkaryawan")" == "301|$photo" ]] \
  || e2e_fail $third "the server holds: $(pg_sql_on handmade "SELECT sn || '|' || foto FROM tbkaryawan")"
[[ "$(pg_sql_on handmade "SELECT count(*) FROM pg_class WHERE relname LIKE 'karyawan_photo%'")" == 0 ]] \
  || e2e_fail $third "photo tables were made for a role that may not"
e2e_close_window "$c"
e2e_expect_exit $third 10 0

# Another machine without the file: the usual box, as on the file.
mv "$photo" "$work/elsewhere.bmp"
env $(homes "$d_home") "$app" >"$work/d.log" 2>&1 &
fourth=$!
pg_add_exit_trap 'kill -9 $fourth 2>/dev/null || true'
office_wait_window $fourth Karyawan 20 >/dev/null || e2e_fail $fourth "D did not start: $(cat "$work/d.log")"
office_wait_window $fourth Tasveri_mivok 10 >/dev/null \
  || e2e_fail $fourth "no box for a photo that neither the machine nor the server has"
kill $fourth
wait $fourth 2>/dev/null || true
echo "office photos: the limit said in a box, a register without photo tables as on the file"
