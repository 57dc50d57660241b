#!/usr/bin/env bash
# Installs what is missing, builds, creates the employee database with a few
# sample employees on the first start, installs the desktop entry for this
# user, and starts the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DKARYAWAN_TESTS=OFF -DKARYAWAN_BENCH=OFF

db="$("$build/tools/karyawan-db" path)"
if [[ ! -e "$db" ]]; then
  "$build/tools/karyawan-db" create
  "$build/tools/karyawan-db" seed
fi

# Desktop entry and icon, so the launcher and taskbar show the program by its title.
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"
if [[ -f "$root/packaging/karyawan.desktop" ]]; then
  mkdir -p "$apps" "$icons"
  sed "s|^Exec=.*|Exec=$build/app/karyawan|" "$root/packaging/karyawan.desktop" > "$apps/karyawan.desktop"
  [[ -f "$root/packaging/karyawan.svg" ]] && cp "$root/packaging/karyawan.svg" "$icons/karyawan.svg"
fi

exec "$build/app/karyawan"
