#!/usr/bin/env bash
# Builds the program, the tool and the tests for 64-bit Windows with
# mingw-w64, into build-win/ (or $BUILD_WIN_DIR).
#
# The Windows libraries (Qt, SQLite, libjpeg-turbo, libpng, zlib, OpenSSL,
# libpq, libmdb, GoogleTest) come from a prebuilt SDK archive: by default
# ../shared/windows/sdk-mingw64-qt6.4.2.tar.xz beside the repository, or the
# folder named by $KARYAWAN_WINDOWS_SDK_DIR (holding the archive and its
# SHA256SUMS). It is checked against SHA256SUMS and unpacked into
# build-win/sdk once; an unpacked SDK of the same checksum is reused.
# scripts/windows/build-sdk.sh makes the same archive from Debian's sources.
# Benchmarks and fuzzers are Linux-only and stay off.
# Usage: scripts/build-windows.sh [extra cmake arguments]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_WIN_DIR:-$root/build-win}"
sdkdir="${KARYAWAN_WINDOWS_SDK_DIR:-$root/../shared/windows}"
archive_name=sdk-mingw64-qt6.4.2.tar.xz
jobs="${JOBS:-$(nproc)}"

[[ -f "$sdkdir/$archive_name" && -f "$sdkdir/SHA256SUMS" ]] || {
  echo "build-windows.sh: no SDK at $sdkdir ($archive_name and SHA256SUMS);" \
       "set KARYAWAN_WINDOWS_SDK_DIR, or make one with scripts/windows/build-sdk.sh" >&2
  exit 1
}
sum="$(awk -v f="$archive_name" '$2 == f || $2 == "*" f { print $1 }' "$sdkdir/SHA256SUMS")"
[[ -n "$sum" ]] || { echo "build-windows.sh: $archive_name is not in $sdkdir/SHA256SUMS" >&2; exit 1; }

mkdir -p "$build"
sdk="$build/sdk"
if [[ "$(cat "$sdk/.archive-sha256" 2>/dev/null)" != "$sum" ]]; then
  echo "build-windows.sh: checking and unpacking $sdkdir/$archive_name"
  (cd "$sdkdir" && sha256sum --quiet -c <(grep -F "$archive_name" SHA256SUMS)) || {
    echo "build-windows.sh: $archive_name does not match its checksum" >&2
    exit 1
  }
  rm -rf "$sdk" "$build/sdk.part"
  mkdir -p "$build/sdk.part"
  tar -xJf "$sdkdir/$archive_name" -C "$build/sdk.part"
  mv "$build/sdk.part/sdk" "$sdk"
  rmdir "$build/sdk.part"
  echo "$sum" > "$sdk/.archive-sha256"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/mingw-w64-x86_64.cmake" -DKAR_WINDOWS_SDK="$sdk" \
  -DKARYAWAN_TESTS=ON -DKARYAWAN_BENCH=OFF -DKARYAWAN_FUZZ=OFF "$@" >/dev/null
cmake --build "$build" -j"$jobs"
