#!/usr/bin/env bash
# The whole Windows part of the tests: builds for Windows
# (scripts/build-windows.sh), runs the unit tests under wine
# (scripts/test-windows.sh), makes the installer and runs its end-to-end
# script (tests/e2e/e2e_windows_installer.sh). Prints how long each step took.
# Without the SDK archive (../shared/windows/ or $KARYAWAN_WINDOWS_SDK_DIR)
# it says so and does nothing, unless KARYAWAN_WINDOWS=1 asks for Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WIN_DIR:-$root/build-win}"
sdkdir="${KARYAWAN_WINDOWS_SDK_DIR:-$root/../shared/windows}"
if [[ ! -f "$sdkdir/sdk-mingw64-qt6.4.2.tar.xz" ]]; then
  echo "Windows: NOT BUILT, no SDK at $sdkdir (set KARYAWAN_WINDOWS_SDK_DIR, or make one with scripts/windows/build-sdk.sh)"
  [[ "${KARYAWAN_WINDOWS:-}" == 1 ]] && exit 1
  exit 0
fi
step() {
  local name="$1" start=$SECONDS
  shift
  echo "== Windows: $name"
  "$@"
  echo "== Windows: $name took $((SECONDS - start)) s"
}
step "build" bash "$root/scripts/build-windows.sh"
step "unit tests under wine" bash "$root/scripts/test-windows.sh"
step "installer" cmake --build "$build" --target installer
step "installer end to end" bash "$root/tests/e2e/e2e_windows_installer.sh" "$build"
