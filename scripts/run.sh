#!/usr/bin/env bash
# Installs what is missing, builds, creates the employee database with a few
# sample employees on the first start, and starts the program.
#
# What it writes into the user's folders, and says so when it does:
# - on the first start, the database file at `karyawan-db path` and the
#   sample photos in the folder Foto beside it (under ${XDG_DATA_HOME:-~/.local/share}/karyawan);
# - with --desktop-entry, a desktop entry for this build and the program's
#   icons (${XDG_DATA_HOME:-~/.local/share}/applications/karyawan.desktop and
#   .../icons/hicolor/*/apps/karyawan.*), so that the menu and the taskbar
#   show the program by its title and icon. Nothing else.
# Usage: scripts/run.sh [--desktop-entry]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
entry=0
for a in "$@"; do
  case "$a" in
    --desktop-entry) entry=1 ;;
    *) echo "usage: scripts/run.sh [--desktop-entry]" >&2; exit 2 ;;
  esac
done
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DKARYAWAN_TESTS=OFF -DKARYAWAN_BENCH=OFF

db="$("$build/tools/karyawan-db" path)"
if [[ ! -e "$db" ]]; then
  "$build/tools/karyawan-db" create
  "$build/tools/karyawan-db" seed
  echo "run.sh: wrote the database $db and sample photos in $(dirname "$db")/Foto"
fi

if ((entry)); then
  data="${XDG_DATA_HOME:-$HOME/.local/share}"
  mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps"
  sed "s|^Exec=.*|Exec=$build/app/karyawan|; /^TryExec=/d" "$root/packaging/karyawan.desktop" \
    > "$data/applications/karyawan.desktop"
  cp "$root/packaging/karyawan.svg" "$data/icons/hicolor/scalable/apps/karyawan.svg"
  for png in "$root"/packaging/icons/*/karyawan.png; do
    size="$(basename "$(dirname "$png")")"
    mkdir -p "$data/icons/hicolor/${size}x${size}/apps"
    cp "$png" "$data/icons/hicolor/${size}x${size}/apps/karyawan.png"
  done
  echo "run.sh: wrote $data/applications/karyawan.desktop and the icons $data/icons/hicolor/*/apps/karyawan.*"
fi

exec "$build/app/karyawan"
