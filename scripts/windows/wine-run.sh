#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine64: CTest's emulator
# (the toolchain file sets it) and the scripts' way to start the program.
# - the SDK's bin/ ($KAR_WINDOWS_SDK: Qt, the C libraries, the mingw runtime)
#   goes on WINEPATH, so the DLLs are found without copying them;
# - every QT_* variable is handed on as WINEQT_*: wine drops variables whose
#   names start with QT_ before the program sees them, and gives WINEQT_x to
#   it as QT_x (so QT_QPA_PLATFORM=offscreen reaches the tests);
# - WINEDEBUG defaults to -all, so wine's own remarks stay out of the logs.
set -euo pipefail
[[ -n "${KAR_WINDOWS_SDK:-}" ]] || { echo "wine-run.sh: KAR_WINDOWS_SDK is not set" >&2; exit 2; }
while IFS= read -r name; do
  export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
export WINEPATH="Z:${KAR_WINDOWS_SDK}/bin${WINEPATH:+;$WINEPATH}"
export WINEDEBUG="${WINEDEBUG:--all}"
wine="${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
exec "$wine" "$@"
