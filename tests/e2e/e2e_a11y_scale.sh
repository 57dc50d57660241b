#!/usr/bin/env bash
# At QT_SCALE_FACTOR=2 on a 1280x800 screen (under openbox) both windows lie
# wholly inside the screen's available area, frame included, at their own
# sizes (the definitions' client areas, doubled): the browser where its
# definition puts it (it fits), the entry window moved in (at 401, 189 it
# would reach past the screen's right and bottom edges).
# Usage: e2e_a11y_scale.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
export E2E_SCREEN=1280x800x24
source "$(dirname "$0")/support.sh"
e2e_start "$@"
e2e_window_manager
export QT_SCALE_FACTOR=2

"$tool" create >/dev/null
"$tool" seed >/dev/null

"$app" &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid

# The work area the window manager gives windows: x, y, width, height.
read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | sed -e 's/.*= //' -e 's/,//g' | cut -d' ' -f1-4)

# Checks that window $1 (named $2), frame included, lies in the work area
# and that its client area is $3 x $4; prints its outer left and top.
inside() {
  local w="$1" name="$2" width="$3" height="$4" l r t b
  e2e_until "xprop -id $w _NET_FRAME_EXTENTS | grep -q '='" 5 || e2e_fail $pid "$name: no frame extents"
  read -r l r t b < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed -e 's/.*= //' -e 's/,//g')
  local info cw ch
  info="$(xwininfo -id "$w")"
  cw="$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$info")"
  ch="$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$info")"
  e2e_origin "$w"
  local left=$((X - l)) top=$((Y - t)) right=$((X + cw + r)) bottom=$((Y + ch + b))
  if (( cw != width || ch != height )); then
    e2e_fail $pid "$name: client area ${cw}x${ch}, expected ${width}x${height}"
  fi
  if (( left < ax || top < ay || right > ax + aw || bottom > ay + ah )); then
    e2e_fail $pid "$name: frame $left,$top to $right,$bottom reaches past the work area $ax,$ay ${aw}x${ah}"
  fi
  echo "$left $top"
}

sleep 1
read -r bl bt < <(inside "$win" Karyawan $((476 * 2)) $((237 * 2)))
(( bl == 147 * 2 && bt == 115 * 2 )) || e2e_fail $pid "the browser moved to $bl,$bt though it fits"

# "Karyawan Baru" from the keyboard.
for _ in 1 2 3 4; do xdotool key Tab; sleep 0.1; done
xdotool key Return
entry="$(e2e_wait_window 'Input Karyawan' 10)" || e2e_fail $pid
sleep 1
read -r el et < <(inside "$entry" "Input Karyawan" $((409 * 2)) $((273 * 2)))

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "scale: at 2x on 1280x800 the browser stays at $bl,$bt and the entry window is moved in to $el,$et"
