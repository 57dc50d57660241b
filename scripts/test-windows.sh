#!/usr/bin/env bash
# Runs the Windows build's unit tests under wine64 (after
# scripts/build-windows.sh), in a wine prefix of their own inside the build
# folder: made fresh each run (KEEP_WINEPREFIX=1 reuses it), its drive D:
# a scratch folder of the build, so nothing of the user's wine is touched.
# One persistent wineserver serves every test and is always stopped at the end.
#
# Test programs named in scripts/windows/known-failures.txt (one a line, with
# its reason) are not run and are listed with their reasons at the end;
# KARYAWAN_WINDOWS_ALL=1 runs them too. Extra arguments go to ctest
# (e.g. -R import_).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WIN_DIR:-$root/build-win}"
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "build first: bash scripts/build-windows.sh" >&2; exit 1; }
source "$root/scripts/windows/wine-prefix.sh"

known="$root/scripts/windows/known-failures.txt"
exclude=()
if [[ "${KARYAWAN_WINDOWS_ALL:-0}" != 1 && -f "$known" ]]; then
  names="$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$known" | awk '{ print $1 }' | paste -sd'|')"
  [[ -n "$names" ]] && exclude=(-E "^($names)\$")
fi

wine_prefix_fresh "$build/wineprefix" "$build/wine-drive-d"
cd "$build"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${JOBS:-$(nproc)}" "${exclude[@]}" "$@" || status=$?
if ((${#exclude[@]})); then
  echo "Not run under wine (scripts/windows/known-failures.txt):"
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/^/  /' "$known"
fi
exit $status
