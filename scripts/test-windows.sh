#!/usr/bin/env bash
# Runs the Windows build's unit tests under wine64 (after
# scripts/build-windows.sh), in a wine prefix of their own inside the build
# folder: made fresh each run (KEEP_WINEPREFIX=1 reuses it), its drive D:
# a scratch folder of the build, so nothing of the user's wine is touched.
# One persistent wineserver serves every test and is always stopped at the end.
# Extra arguments go to ctest (e.g. -R import_).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WIN_DIR:-$root/build-win}"
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "build first: bash scripts/build-windows.sh" >&2; exit 1; }
source "$root/scripts/windows/wine-prefix.sh"

wine_prefix_fresh "$build/wineprefix" "$build/wine-drive-d"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@"
