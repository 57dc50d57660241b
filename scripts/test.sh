#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: Linux's, then the
# Windows build's (scripts/test-windows-all.sh: its unit tests under wine,
# its installer installed and started). KARYAWAN_WINDOWS=0 leaves Windows out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DKARYAWAN_TESTS=ON -DKARYAWAN_BENCH=ON
(cd "${BUILD_DIR:-$root/build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")
if [[ "${KARYAWAN_WINDOWS:-1}" != 0 ]]; then
  bash "$root/scripts/test-windows-all.sh"
fi
