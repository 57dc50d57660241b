#!/usr/bin/env bash
# Rebuilds the Windows SDK sdk-mingw64-qt6.4.2.tar.xz from scratch on Debian 12 (bookworm):
# Qt 6.4.2 qtbase (Core, Gui, Widgets, Test, windows/offscreen platform plugins) and the C
# libraries, cross-built with Debian's mingw-w64 (GCC 12, posix threads) from Debian's own
# source packages, plus libmdb from src/mdbtools-1.0.1.tar.gz beside this script (upstream's
# release, sha256 64dae8a70fd9fc76bad616849a1d047d4a5d7da7abc2a2f08854c77fa066f0ea, with
# src/mdbtools-1.0.1-mingw.patch). The result is what scripts/build-windows.sh unpacks:
#   bash scripts/windows/build-sdk.sh && KARYAWAN_WINDOWS_SDK_DIR=$TMP/kar-sdk-build bash scripts/build-windows.sh
# (about 11 minutes on 8 cores; Qt's build is most of it).
#
# Usage: bash build-sdk.sh [STEP...]      STEP: all (default) | deps | qt | libs | openssl |
#                                          libpq | libmdb | assemble | check | pack
# Environment (defaults in brackets):
#   WORK   scratch folder                         [$TMP/kar-sdk-build]
#   SRC    where `apt-get source` unpacks         [$WORK/src]
#   SDK    install prefix of everything           [$WORK/sdk]
#   OUT    where the archive and SHA256SUMS go    [$WORK]
#   CORES  taskset CPU list, JOBS parallel jobs   [0-3, 4]
# Needs root (or sudo) for apt-get, and deb-src lines in the apt sources.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${TMP:=${TMPDIR:-$(dirname "$(mktemp -u)")}}"
WORK=${WORK:-$TMP/kar-sdk-build}
SRC=${SRC:-$WORK/src}
SDK=${SDK:-$WORK/sdk}
OUT=${OUT:-$WORK}
CORES=${CORES:-0-3}
JOBS=${JOBS:-4}
PIN=(taskset -c "$CORES")
X=x86_64-w64-mingw32
QTVER=6.4.2
TC=$WORK/bootstrap-mingw-w64.cmake      # toolchain for building the SDK itself
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
mkdir -p "$WORK" "$SRC" "$SDK"

stamp() { echo "== $(date -u +%H:%M:%S) $*"; }
srcdir() { ls -d "$SRC"/"$1"-[0-9]*/ | head -1; }

bootstrap_toolchain() {
  cat > "$TC" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER   $X-gcc-posix)
set(CMAKE_CXX_COMPILER $X-g++-posix)
set(CMAKE_RC_COMPILER  $X-windres)
set(CMAKE_AR           /usr/bin/$X-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/$X-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/$X $SDK)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

deps() {
  stamp "apt packages"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine64 ninja-build cmake make perl nasm tcl dpkg-dev xz-utils \
    autoconf automake libtool pkg-config bison flex \
    qt6-base-dev qt6-base-dev-tools
  # The host Qt tools (moc, rcc, uic, syncqt) must be the same version as the Qt source.
  dpkg-query -W -f='${Version}\n' qt6-base-dev-tools | grep -q "^$QTVER" \
    || { echo "host Qt tools are not $QTVER" >&2; exit 1; }
  stamp "apt-get source"
  cd "$SRC"
  local p
  for p in qt6-base libjpeg-turbo sqlite3 zlib libpng1.6 googletest openssl postgresql-15; do
    ls -d "$SRC/$p"-[0-9]*/ >/dev/null 2>&1 || apt-get source "$p"
  done
}

qt() {
  stamp "qtbase configure"
  bootstrap_toolchain
  rm -rf "$WORK/build-qt"; mkdir -p "$WORK/build-qt"; cd "$WORK/build-qt"
  # -no-feature-tabletevent: the dfsg source lacks src/3rdparty/wintab (wintab.h), which the
  #   windows platform plugin needs for tablet events.
  # direct2d stays at its default (on): with it off, Qt 6.4.2 leaves
  #   QWindowsDirectWriteFontDatabase out of Qt6Gui while qwindows.dll still calls it (link error).
  "${PIN[@]}" "$(srcdir qt6-base)configure" -prefix "$SDK" -xplatform win32-g++ -qt-host-path /usr \
    -release -shared -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype \
    -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent \
    -no-feature-xml -no-feature-tabletevent \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" \
       -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  stamp "qtbase build"
  time "${PIN[@]}" ninja -j"$JOBS"
  stamp "qtbase install"
  "${PIN[@]}" ninja install >/dev/null
}

libs() {
  bootstrap_toolchain
  mkdir -p "$SDK/bin" "$SDK/lib" "$SDK/include"
  stamp "sqlite3 (the amalgamation is made on the host from Debian's full source; needs tclsh)"
  mkdir -p "$WORK/build-sqlite"; cd "$WORK/build-sqlite"
  "${PIN[@]}" "$(srcdir sqlite3)configure" >/dev/null
  "${PIN[@]}" make sqlite3.c >/dev/null
  "${PIN[@]}" $X-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 \
    "-DSQLITE_API=__declspec(dllexport)" -shared sqlite3.c -o "$SDK/bin/libsqlite3-0.dll" \
    -Wl,--out-implib,"$SDK/lib/libsqlite3.dll.a"
  cp sqlite3.h sqlite3ext.h "$SDK/include/"

  stamp "libjpeg-turbo"
  mkdir -p "$WORK/build-jpeg"; cd "$WORK/build-jpeg"
  "${PIN[@]}" cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SDK" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
    "$(srcdir libjpeg-turbo)" >/dev/null
  "${PIN[@]}" ninja -j"$JOBS" install >/dev/null
  rm -f "$SDK"/bin/{cjpeg,djpeg,jpegtran,rdjpgcom,wrjpgcom}.exe

  # Debian's dfsg zlib source has no win32/ folder (zlib1.rc, zlib.def, Makefile.gcc), and
  # zlib's CMake build wants win32/zlib1.rc on Windows: CMake only makes zconf.h, one gcc call the DLL.
  stamp "zlib"
  mkdir -p "$WORK/build-zlib"; cd "$WORK/build-zlib"
  local z; z=$(srcdir zlib)
  "${PIN[@]}" cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" "$z" >/dev/null
  "${PIN[@]}" $X-gcc-posix -O2 -shared -I. -I"$z" \
    "$z"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,inflate,infback,inftrees,inffast,trees,uncompr,zutil}.c \
    -o "$SDK/bin/zlib1.dll" -Wl,--out-implib,"$SDK/lib/libz.dll.a"
  cp zconf.h "$z/zlib.h" "$SDK/include/"

  stamp "libpng"
  mkdir -p "$WORK/build-png"; cd "$WORK/build-png"
  "${PIN[@]}" cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SDK" -DZLIB_ROOT="$SDK" \
    -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF "$(srcdir libpng1.6)" >/dev/null
  "${PIN[@]}" ninja -j"$JOBS" install >/dev/null

  stamp "googletest (static gtest, gmock)"
  mkdir -p "$WORK/build-gtest"; cd "$WORK/build-gtest"
  "${PIN[@]}" cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SDK" -Dgtest_force_shared_crt=ON "$(srcdir googletest)" >/dev/null
  "${PIN[@]}" ninja -j"$JOBS" install >/dev/null
  rm -rf "$SDK/share/man" "$SDK/share/doc"
}

openssl() {
  stamp "OpenSSL (shared: libcrypto-3-x64.dll, libssl-3-x64.dll)"
  rm -rf "$WORK/build-ssl"; mkdir -p "$WORK/build-ssl"; cd "$WORK/build-ssl"
  "${PIN[@]}" "$(srcdir openssl)Configure" mingw64 --cross-compile-prefix=$X- CC=gcc-posix CXX=g++-posix \
    --prefix="$SDK" --libdir=lib shared no-tests
  time "${PIN[@]}" make -j"$JOBS" >make.log 2>&1
  "${PIN[@]}" make install_sw >install.log 2>&1
  rm -f "$SDK/lib/libcrypto.a" "$SDK/lib/libssl.a"     # the static copies; the DLLs are used
}

libpq() {
  stamp "libpq with OpenSSL (postgresql-15's own mingw support, autoconf --host)"
  rm -rf "$WORK/build-pq"; mkdir -p "$WORK/build-pq"; cd "$WORK/build-pq"
  "${PIN[@]}" "$(srcdir postgresql-15)configure" --host=$X CC=$X-gcc-posix \
    --prefix="$SDK" --with-ssl=openssl --with-includes="$SDK/include" --with-libraries="$SDK/lib" \
    --without-readline --without-zlib --without-icu --without-lz4 --without-zstd >configure.log
  time "${PIN[@]}" make -j"$JOBS" -C src/interfaces/libpq >make.log 2>&1
  make -C src/interfaces/libpq install >install.log 2>&1
  make -C src/include install >>install.log 2>&1     # FindPostgreSQL wants the server headers too
  rm -f "$SDK/lib/libpq.dll"                          # a second copy; bin/libpq.dll is the one
}

libmdb() {
  # mdbtools 1.0.1 (LGPL) is not in Debian 12's source pool: src/mdbtools-1.0.1.tar.gz.
  # The patch: mingw has _locale_t, not locale_t; drop configure's -D_spawnv=spawnv (it clashes
  # with mingw-w64 10's process.h); convert UTF-16 text with WideCharToMultiByte.
  # Only the library (src/libmdb) is built, with its own fake glib, without iconv.
  stamp "libmdb"
  rm -rf "$WORK/build-mdb"; mkdir -p "$WORK/build-mdb"; cd "$WORK/build-mdb"
  echo "64dae8a70fd9fc76bad616849a1d047d4a5d7da7abc2a2f08854c77fa066f0ea  $HERE/src/mdbtools-1.0.1.tar.gz" \
    | sha256sum --quiet -c
  tar --strip-components=1 -xzf "$HERE/src/mdbtools-1.0.1.tar.gz"
  patch -p1 < "$HERE/src/mdbtools-1.0.1-mingw.patch"
  "${PIN[@]}" autoreconf -i -f >autoreconf.log 2>&1
  # in-tree: src/libmdb includes the generated mdbtools.h from $(top_srcdir)/include
  "${PIN[@]}" ./configure --host=$X CC=$X-gcc-posix --prefix="$SDK" \
    --disable-glib --disable-iconv --disable-man --disable-static >configure.log
  "${PIN[@]}" make -j"$JOBS" -C src/libmdb >make.log 2>&1
  cp src/libmdb/.libs/libmdb-3.dll "$SDK/bin/"
  cp src/libmdb/.libs/libmdb.dll.a "$SDK/lib/"
  cp include/mdbtools.h include/mdbfakeglib.h "$SDK/include/"
  mkdir -p "$SDK/lib/pkgconfig"; cp libmdb.pc "$SDK/lib/pkgconfig/"
}

# make the installed text files independent of the build paths
relocate() {
  local old=$SDK
  cd "$SDK"
  rm -f bin/c_rehash bin/libpng-config bin/libpng16-config   # Unix shell tools of the Windows libraries
  sed -i "s|$old|\${pcfiledir}/../..|g" lib/pkgconfig/*.pc
  sed -i "s|\"$old/lib/libz.dll.a\"|\"\${_IMPORT_PREFIX}/lib/libz.dll.a\"|" lib/libpng/libpng16*.cmake
  sed -i "s|$old|<sdk>|g" include/pg_config.h include/postgresql/*/server/pg_config.h
  sed -i "s|set(qtbi_orig_prefix \"$old\")|set(qtbi_orig_prefix \"\${CMAKE_CURRENT_LIST_DIR}/../../..\")|" \
    lib/cmake/Qt6BuildInternals/QtBuildInternalsExtra.cmake
  sed -i '/^QMAKE_PRL_BUILD_DIR/d' lib/*.prl
  sed -i 's|^\(QMAKE_INCDIR_[A-Z]*\) = .*|\1 =|' mkspecs/modules/qt_ext_*.pri
  # qt-cmake chain-loads the toolchain file kept at the root of the SDK
  sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/../../../mingw-w64-x86_64.cmake")|' \
    lib/cmake/Qt6/qt.toolchain.cmake
  # qmake: Debian's host qmake with target_qt.conf; Prefix and HostData (the SDK) are filled in at run time
  sed -i -e 's|^HostPrefix=.*|HostPrefix=/usr|' -e 's|^HostData=.*|HostData=@SDK@|' bin/target_qt.conf
  cat > bin/qmake <<'QM'
#!/bin/sh
# host qmake (Debian's qt6-base-dev-tools) with this SDK's target_qt.conf
sdk=$(cd "$(dirname "$0")/.." && pwd)
conf=$(mktemp) || exit 1
sed -e "s|@SDK@|$sdk|" -e "s|^Prefix=.*|Prefix=$sdk|" "$sdk/bin/target_qt.conf" > "$conf"
/usr/lib/qt6/bin/qmake -qtconf "$conf" "$@"; rc=$?
rm -f "$conf"; exit $rc
QM
  chmod +x bin/qmake
  if grep -rlI -e "$old" -e "$WORK" -e "$SRC" . ; then echo "build paths left (above)" >&2; exit 1; fi
  cd - >/dev/null
}

assemble() {
  stamp "assemble: mingw runtime, strip, relocate, licences, toolchain file"
  cp /usr/lib/gcc/$X/12-posix/{libstdc++-6.dll,libgcc_s_seh-1.dll} /usr/$X/lib/libwinpthread-1.dll "$SDK/bin/"
  rm -rf "$SDK/doc"                                   # Qt's qdoc configuration
  find "$SDK" \( -name '*.dll' -o -name '*.exe' \) -exec $X-strip --strip-unneeded {} +
  relocate
  local L=$SDK/share/licenses p n
  mkdir -p "$L"
  for p in qt6-base sqlite3 libjpeg-turbo zlib libpng1.6 googletest postgresql-15 openssl; do
    mkdir -p "$L/$p"; cp "$(srcdir $p)debian/copyright" "$L/$p/copyright"
  done
  cp "$(srcdir qt6-base)"LICENSES/{LGPL-3.0-only,GPL-2.0-only,GPL-3.0-only}.txt "$L/qt6-base/"
  cp "$(srcdir openssl)LICENSE.txt" "$L/openssl/"
  mkdir -p "$L/mdbtools" "$L/mingw-w64-runtime"
  tar -xzf "$HERE/src/mdbtools-1.0.1.tar.gz" -O mdbtools-1.0.1/COPYING.LIB > "$L/mdbtools/COPYING.LIB"
  cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$L/mingw-w64-runtime/copyright.gcc"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$L/mingw-w64-runtime/copyright.mingw-w64"
  # The repository's toolchain file and wine runner, so the SDK can be used on its own too.
  cp "$HERE/mingw-w64-x86_64.cmake" "$HERE/wine-run.sh" "$SDK/"
  chmod +x "$SDK/wine-run.sh"
  du -sh "$SDK"; find "$SDK" -type f | wc -l
}

check() {
  stamp "check: configure, build and run check/ under wine64"
  rm -rf "$WORK/build-check"
  "${PIN[@]}" cmake -S "$HERE/check" -B "$WORK/build-check" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" -DKAR_WINDOWS_SDK="$SDK"
  "${PIN[@]}" ninja -C "$WORK/build-check" -j"$JOBS"
  # A fresh prefix, a persistent wineserver with wine's services started beforehand, stopped at the end.
  (
    source "$HERE/wine-prefix.sh"
    wine_prefix_fresh "$WORK/wineprefix" "$WORK/wine-drive-d"
    cd "$WORK/build-check" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure
  )
}

pack() {
  stamp "pack"
  mkdir -p "$OUT"
  tar -C "$(dirname "$SDK")" --transform "s|^$(basename "$SDK")|sdk|" --sort=name \
      --owner=0 --group=0 --numeric-owner -cf - "$(basename "$SDK")" \
    | "${PIN[@]}" xz -6 -T"$JOBS" > "$OUT/sdk-mingw64-qt$QTVER.tar.xz"
  (cd "$OUT" && sha256sum "sdk-mingw64-qt$QTVER.tar.xz" > SHA256SUMS && cat SHA256SUMS)
  ls -la "$OUT/sdk-mingw64-qt$QTVER.tar.xz"
}

[ $# -gt 0 ] || set -- all
for step in "$@"; do
  case $step in
    all) deps; qt; libs; openssl; libpq; libmdb; assemble; check; pack ;;
    deps|qt|libs|openssl|libpq|libmdb|assemble|check|pack) $step ;;
    *) echo "unknown step $step" >&2; exit 2 ;;
  esac
done
