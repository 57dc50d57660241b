#!/usr/bin/env bash
# Runs the Windows build's unit tests under wine64 (after
# scripts/build-windows.sh), in a wine prefix of their own inside the build
# folder: made fresh each run (KEEP_WINEPREFIX=1 reuses it), its drive D:
# a scratch folder of the build, so nothing of the user's wine is touched.
# One persistent wineserver serves every test and is always stopped at the end.
#
# What scripts/windows/known-failures.txt names (one a line, with its
# reason: a test program, or "case" and a GoogleTest case pattern) is not
# run, and is listed with its reason at the end; KARYAWAN_WINDOWS_ALL=1 runs
# it too. Extra arguments go to ctest (e.g. -R import_).
#
# The tests' PostgreSQL server cannot be started from Windows (initdb and
# postgres through runuser, Unix sockets): one server for the whole run is
# started here on the build machine (tests/e2e/support_pg.sh) in a folder of
# the build, on a free loopback port, trusting connections from 127.0.0.1
# only, and always stopped at the end, also on failure or interrupt. The
# tests find it in KARYAWAN_TEST_SERVER ("127.0.0.1:port"; wine hands it on)
# and make a fresh database of their own there; without PostgreSQL their
# server cases skip, saying why.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WIN_DIR:-$root/build-win}"
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "build first: bash scripts/build-windows.sh" >&2; exit 1; }
source "$root/scripts/windows/wine-prefix.sh"

known="$root/scripts/windows/known-failures.txt"
exclude=()
if [[ "${KARYAWAN_WINDOWS_ALL:-0}" != 1 && -f "$known" ]]; then
  entries="$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$known")"
  names="$(awk '$1 != "case" { print $1 }' <<<"$entries" | paste -sd'|')"
  cases="$(awk '$1 == "case" { print $2 }' <<<"$entries" | paste -sd':')"
  [[ -n "$names" ]] && exclude=(-E "^($names)\$")
  # GoogleTest programs read the filter from the environment (wine passes it on).
  [[ -n "$cases" ]] && export GTEST_FILTER="-$cases"
fi

wine_prefix_fresh "$build/wineprefix" "$build/wine-drive-d"
source "$root/tests/e2e/support_pg.sh"
# A server left by a run that was killed outright goes first. Its folder
# is under /tmp, which the server's account can reach (a build folder inside
# a private one may not be); this file names it.
last_server="$build/test-server.dir"
if [[ -f "$last_server" ]]; then
  old="$(cat "$last_server")"
  if [[ "$old" == /tmp/kar-pg.* && -d "$old" ]]; then
    PG_BIN="$(pg_bindir)" && [[ -f "$old/data/postmaster.pid" ]] &&
      pg_as "$PG_BIN/pg_ctl" -D "$old/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
    rm -rf "$old"
  fi
  rm -f "$last_server"
fi
if pg_bindir >/dev/null; then
  # Every server test program of the run shares it: room for all their connections.
  PG_SERVER_OPTIONS="-c max_connections=300" pg_start
  echo "$PG_DIR" >"$last_server"
  export KARYAWAN_TEST_SERVER="127.0.0.1:$PG_PORT"
else
  echo "PostgreSQL is not installed: the tests' server cases skip under wine"
fi
cd "$build"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${JOBS:-$(nproc)}" "${exclude[@]}" "$@" || status=$?
if ((${#exclude[@]})); then
  echo "Not run under wine (scripts/windows/known-failures.txt):"
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/^/  /' "$known"
fi
exit $status
