#!/usr/bin/env bash
# The program reads no arguments: Qt's own options on the command line
# (-platform, -display, -qwindowtitle, -reverse) change nothing. The browser
# comes up on the display of the environment, titled "Karyawan"; the
# environment (DISPLAY, QT_QPA_PLATFORM, XDG_DATA_HOME)
# still counts.
# Usage: e2e_no_arguments.sh KARYAWAN_BINARY KARYAWAN_DB_TOOL
set -euo pipefail
source "$(dirname "$0")/support.sh"
e2e_start "$@"
e2e_window_manager

"$tool" create >/dev/null
"$tool" seed >/dev/null

QT_QPA_PLATFORM=xcb "$app" -platform offscreen -display :12345 -qwindowtitle Foo -reverse -style windows arg1 &
pid=$!
win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid "the browser did not come up on this display"
if e2e_window Foo >/dev/null; then
  e2e_fail $pid "-qwindowtitle retitled a window"
fi

e2e_close_window "$win"
e2e_expect_exit $pid 10 0
echo "no arguments: Qt's options on the command line changed nothing"
