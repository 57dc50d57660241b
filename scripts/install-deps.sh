#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# only those that are missing.
set -euo pipefail

packages=(
  cmake g++ make ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libjpeg62-turbo-dev libpng-dev
  postgresql libpq-dev libssl-dev openssl iproute2
  mdbtools-dev libmdb3
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick sqlite3 python3 fonts-dejavu-core
  qt6-l10n-tools lintian appstream desktop-file-utils dpkg-dev fakeroot file groff-base man-db
  libxcb1-dev openbox
  python3-pyatspi at-spi2-core dbus-daemon
)
# The Windows build: mingw-w64 (posix threads), the prebuilt SDK's host
# tools (moc, rcc, uic from qt6-base-dev-tools above), wine to run the tests
# and the installed program, NSIS for the installer, icotool for the icon.
if [[ "${KARYAWAN_WINDOWS:-1}" != 0 ]]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine nsis icoutils ninja-build xz-utils xclip
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
