#!/usr/bin/env bash
# The Debian package as a clerk gets it: cpack makes it from the build; lintian
# finds no errors in it (warnings are printed); its metainfo, desktop entry
# and manual pages pass their validators; and, unpacked into a scratch root,
# its menu launcher brings up the browser on a fresh account with an empty
# register and no error box, while a second start leaves that database
# byte for byte as it was; with a database server named, the launcher makes
# no file.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../e2e/support.sh"
build="$(cd "$1" && pwd)"

for tool in cpack lintian appstreamcli desktop-file-validate dpkg-deb groff sqlite3 xdotool Xvfb; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

e2e_under_xvfb
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"; [[ -n "${E2E_XVFB_PID:-}" ]] && kill "$E2E_XVFB_PID" 2>/dev/null; true' EXIT

# The package, made into the scratch folder so the build folder stays as it is.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2; echo "cpack failed" >&2; exit 1; }
debs=("$scratch"/out/karyawan_*_*.deb)
[[ ${#debs[@]} == 1 && -f "${debs[0]}" ]] || { echo "no karyawan_<version>_<arch>.deb was made" >&2; exit 1; }
deb="${debs[0]}"
echo "package: $(basename "$deb")"

# Errors fail the check; warnings are shown.
if ! lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  echo "lintian reports errors" >&2
  exit 1
fi
grep -v 'running with root privileges' "$scratch/lintian.log" || true

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/karyawan usr/bin/karyawan-db usr/bin/karyawan-start \
         usr/share/applications/karyawan.desktop usr/share/doc/karyawan/copyright \
         usr/share/doc/karyawan/changelog.Debian.gz usr/share/icons/hicolor/48x48/apps/karyawan.png \
         usr/share/man/man1/karyawan.1.gz usr/share/man/man1/karyawan-db.1.gz; do
  [[ -e "$root/$f" ]] || { echo "the package lacks /$f" >&2; exit 1; }
done
[[ -f "$root/usr/share/karyawan/screenshot.png" ]] && cmp -s "$root/usr/share/karyawan/screenshot.png" "$(dirname "$0")/../../docs/screenshot.png" || {
  echo "the package lacks /usr/share/karyawan/screenshot.png as docs/screenshot.png has it" >&2; exit 1; }
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
# Every web address in the metainfo is one that can be reached: a validator
# with the network on, or a software centre, fetches them. A reserved
# placeholder (.invalid, example.*) would fail there.
if grep -En 'https?://[^<"]*(\.invalid|example\.(org|com|net))' "$root"/usr/share/metainfo/*.metainfo.xml >&2; then
  echo "the metainfo names a placeholder address" >&2; exit 1
fi
# The metainfo together with the desktop entry and icons it refers to.
appstreamcli validate-tree --no-net "$root" >/dev/null
desktop-file-validate "$root/usr/share/applications/karyawan.desktop"
for page in "$root"/usr/share/man/man1/karyawan.1.gz "$root"/usr/share/man/man1/karyawan-db.1.gz; do
  warnings="$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z 2>&1)"
  [[ -z "$warnings" ]] || { echo "$(basename "$page"): $warnings" >&2; exit 1; }
done

# A fresh account: nothing in its data and configuration folders.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export PATH="$root/usr/bin:$PATH"
db="$(karyawan-db path)"
[[ "$db" == "$XDG_DATA_HOME"/* ]] || { echo "unexpected database path $db" >&2; exit 1; }

# Starts the program as the menu does and closes it again; fails on an error box.
start_from_menu() {
  "$root/usr/bin/karyawan-start" &
  local pid=$! win
  win="$(e2e_wait_window Karyawan 20)" || e2e_fail $pid
  sleep 1.5 # past the photo follower's first tick
  if e2e_window Tasveri_mivok >/dev/null; then
    e2e_fail $pid "an error box is open"
  fi
  e2e_close_window "$win"
  e2e_expect_exit $pid 10 0
}

start_from_menu
[[ -f "$db" ]] || { echo "the first start made no database" >&2; exit 1; }
rows="$(sqlite3 "$db" 'SELECT count(*) FROM tbkaryawan')"
[[ "$rows" == 0 ]] || { echo "the new register holds $rows rows" >&2; exit 1; }
echo "first start: the browser came up on a new, empty register"

before="$(sha256sum <"$db")"
start_from_menu
[[ "$(sha256sum <"$db")" == "$before" ]] || { echo "the second start changed the database" >&2; exit 1; }
echo "second start: the database was left as it was"

# With a database server named in the user's file, the launcher makes no file:
# the register lives on the server. (A stand-in program records that it ran.)
stub="$scratch/stub"
mkdir -p "$stub" "$XDG_CONFIG_HOME/karyawan"
cp "$root/usr/bin/karyawan-start" "$stub/"
ln -s "$root/usr/bin/karyawan-db" "$stub/karyawan-db"
printf '#!/bin/sh\necho ran > "%s/ran"\n' "$scratch" > "$stub/karyawan"
chmod +x "$stub/karyawan"
rm -rf "$XDG_DATA_HOME"
printf '# the office register\nserver = postgresql://registry.invalid/karyawan\n' \
  > "$XDG_CONFIG_HOME/karyawan/database.conf"
"$stub/karyawan-start"
[[ -f "$scratch/ran" ]] || { echo "the launcher did not start the program" >&2; exit 1; }
[[ ! -e "$db" ]] || { echo "the launcher made a file although a server is named" >&2; exit 1; }
echo "with a server named: the launcher made no file and started the program"
