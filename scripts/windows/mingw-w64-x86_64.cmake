# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (GCC 12, posix
# threads, msvcrt) against the Windows SDK that scripts/build-windows.sh
# unpacks (or scripts/windows/build-sdk.sh makes).
#
# The SDK's root comes from -DKAR_WINDOWS_SDK=<dir>, the environment
# variable KAR_WINDOWS_SDK, or this file's folder when it is the copy kept at
# the SDK's root. Qt's host tools (moc, rcc, uic) come from
# Debian's qt6-base-dev-tools, which must be the SDK's Qt version (6.4.2).
# Test programs run under wine64 through scripts/windows/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR           /usr/bin/${TOOLCHAIN_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${TOOLCHAIN_PREFIX}-ranlib CACHE FILEPATH "")

if(NOT KAR_WINDOWS_SDK)
  if(DEFINED ENV{KAR_WINDOWS_SDK} AND NOT "$ENV{KAR_WINDOWS_SDK}" STREQUAL "")
    set(KAR_WINDOWS_SDK "$ENV{KAR_WINDOWS_SDK}")
  elseif(EXISTS "${CMAKE_CURRENT_LIST_DIR}/bin/Qt6Core.dll")
    set(KAR_WINDOWS_SDK "${CMAKE_CURRENT_LIST_DIR}")
  endif()
endif()
get_filename_component(KAR_WINDOWS_SDK "${KAR_WINDOWS_SDK}" ABSOLUTE)
if(NOT EXISTS "${KAR_WINDOWS_SDK}/bin/Qt6Core.dll")
  message(FATAL_ERROR "KAR_WINDOWS_SDK=${KAR_WINDOWS_SDK} is not an unpacked Windows SDK (no bin/Qt6Core.dll)")
endif()
# try_compile() projects read this file again: hand the root on to them.
set(ENV{KAR_WINDOWS_SDK} "${KAR_WINDOWS_SDK}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAR_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} "${KAR_WINDOWS_SDK}")
list(APPEND CMAKE_PREFIX_PATH "${KAR_WINDOWS_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libmdb) reads the SDK's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${KAR_WINDOWS_SDK}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(QT_HOST_PATH /usr CACHE PATH "host Qt (qt6-base-dev-tools)")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "host Qt's CMake files")

# Debian puts wine64 outside PATH.
find_program(KAR_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(KAR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINE64=${KAR_WINE64}" "KAR_WINDOWS_SDK=${KAR_WINDOWS_SDK}"
      "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()
