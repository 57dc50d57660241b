#!/usr/bin/env bash
# The road of a new employee, on the real program under Xvfb: "Karyawan Baru",
# type the fields, pick a photo in the real picture dialog by typing its
# path, Save; the row is in the database file, and the browser, moved to the
# last row, stands on it (an edit posted there lands in that row).
#
# Usage: e2e_new_employee.sh <karyawan binary> <karyawan-db tool>
# Screenshots go to $KAR_E2E_SHOTS when set; otherwise into the temporary
# folder, which is kept (and named) only when the test fails.
set -euo pipefail

bin=$(realpath "$1")
dbtool=$(realpath "$2")

for tool in xvfb-run xdotool sqlite3 import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done

if [[ -z ${KAR_E2E_INNER:-} ]]; then
    exec env KAR_E2E_INNER=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$bin" "$dbtool"
fi

work=$(mktemp -d)
shots=${KAR_E2E_SHOTS:-$work/shots}
mkdir -p "$shots"
app_pid=
passed=
cleanup() {
    if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if [[ -n $passed || -n ${KAR_E2E_SHOTS:-} ]]; then
        rm -rf "$work"
    else
        echo "screenshots and program output kept in $work" >&2
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    import -window root "$shots/failure.png" 2>/dev/null || true
    exit 1
}

export XDG_DATA_HOME=$work/data
unset QT_QPA_PLATFORM
"$dbtool" create >/dev/null
"$dbtool" seed --count 3 >/dev/null
db=$("$dbtool" path)
[[ -f $db ]] || fail "no database at $db"
rows_before=$(sqlite3 "$db" "SELECT count(*) FROM tbkaryawan")

# The photo: one of the seeded ones, copied to a path with a blank in it.
mkdir -p "$work/Foto Baru"
seeded=$(sqlite3 "$db" "SELECT foto FROM tbkaryawan WHERE foto LIKE '%.jpg' LIMIT 1")
[[ -f $seeded ]] || fail "no seeded photo"
photo="$work/Foto Baru/dewi.jpg"
cp "$seeded" "$photo"

# Waits until a visible window's name matches the regex $1; prints its id.
wait_window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}
# Waits until no visible window's name matches $1.
wait_gone() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}
# Clicks at client position x y of window $1.
click_at() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.2
}
# Replaces the text of the edit box at x y of window $1 by $4.
type_into() {
    click_at "$1" "$2" "$3"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 20 -- "$4"
}

"$bin" >"$work/app.log" 2>&1 &
app_pid=$!

browser=$(wait_window '^Karyawan$') || fail "the browser window did not appear"
sleep 1
import -window root "$shots/1-browser.png"

# "Karyawan Baru" at 392,192 (81 x 33).
click_at "$browser" 432 208
entry=$(wait_window '^Input Karyawan$') || fail "\"Karyawan Baru\" did not show the entry window"
xdotool windowfocus --sync "$entry" 2>/dev/null || true
sleep 0.5
import -window root "$shots/2-entry-first.png"

type_into "$entry" 150 58 "2001"             # Edit1 at 80,48
type_into "$entry" 150 98 "Dewi Lestari"     # Edit2 at 80,88
type_into "$entry" 120 130 "Perempuan"       # ComboBox1's edit part at 80,120
type_into "$entry" 150 162 "Denpasar"        # Edit3 at 80,152

# "Load Foto" at 272,184 (65 x 25): the real dialog. Its file-name box has
# the focus. Type the photo's folder and Return (the dialog goes there), then
# the photo's full path, which selects and previews it, and Return (a second
# Return when the completion list took the first).
click_at "$entry" 304 196
dialog=$(wait_window '^Open$') || fail "\"Load Foto\" did not open the picture dialog"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 -- "$work/Foto Baru/"
sleep 0.3
xdotool key Return
sleep 0.8
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 -- "$photo"
sleep 1
import -window root "$shots/3-dialog.png"
xdotool key Return
sleep 0.5
if xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1; then
    xdotool key Return
fi
wait_gone '^Open$' || fail "the picture dialog did not accept the typed path"
sleep 0.5
import -window root "$shots/4-entry-with-photo.png"

# Save at 16,208 (81 x 33).
click_at "$entry" 56 224
wait_gone '^Input Karyawan$' || fail "Save did not hide the entry window"
sleep 0.5

row=$(sqlite3 -separator '|' "$db" "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan WHERE sn = '2001'")
[[ $row == "2001|Dewi Lestari|Perempuan|Denpasar|$photo" ]] || fail "stored row is '$row'"
rows_after=$(sqlite3 "$db" "SELECT count(*) FROM tbkaryawan")
((rows_after == rows_before + 1)) || fail "expected $((rows_before + 1)) rows, found $rows_after"
import -window root "$shots/5-browser-after-save.png"

# Navigator at 8,184, ten 20 px buttons: Last is the fourth, Post the eighth.
click_at "$browser" 78 193
sleep 1.5 # the photo follower's next tick shows the new row's photo
import -window root "$shots/6-browser-on-new-row.png"

# The browser stands on the new row: an edit of its place of birth (DBtgllahir
# at 104,152) posted there is written into that row.
click_at "$browser" 250 162
xdotool key --clearmodifiers End
xdotool type --delay 20 -- " Barat"
click_at "$browser" 158 193
sleep 0.5
place=$(sqlite3 "$db" "SELECT tempatlahir FROM tbkaryawan WHERE sn = '2001'")
[[ $place == "Denpasar Barat" ]] || fail "the browser was not on the new row (tempatlahir is '$place')"
import -window root "$shots/7-browser-edited.png"

kill -0 "$app_pid" 2>/dev/null || fail "the program ended early: $(cat "$work/app.log")"
passed=1
echo "PASS: new employee saved and shown ($rows_after rows)"
