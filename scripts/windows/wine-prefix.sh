# Sourced by the scripts that run Windows programs under wine64.
# wine_prefix_fresh PREFIX DRIVE_D: makes (or, with KEEP_WINEPREFIX=1, reuses)
# a 64-bit wine prefix at PREFIX whose drive D: is the folder DRIVE_D, starts
# a persistent wineserver for it with wine's services already running, and
# stops that server when the calling script exits.
#
# Wine's services (services.exe, winedevice.exe, ...) start with the first
# program a new server runs and inherit its standard output: started here
# with their output on /dev/null, they never hold a test's pipe open, so
# ctest does not wait for them.
WINE64="${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
export WINE64 WINESERVER WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No menu entries or file associations in the user's desktop from wine, and
# no offer to download wine's .NET and HTML engines (a dialog on a display
# would stall wineboot): the program needs neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"

wine_prefix_stop() {
  [[ -n "${WINEPREFIX:-}" ]] && "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  # -k returns before the server is gone; wait for it, bounded.
  [[ -n "${WINEPREFIX:-}" ]] && timeout 20 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}

wine_prefix_fresh() {
  local prefix="$1" drive_d="$2"
  export WINEPREFIX="$prefix"
  trap wine_prefix_stop EXIT
  wine_prefix_stop
  if [[ "${KEEP_WINEPREFIX:-0}" != 1 || ! -d "$prefix/drive_c" ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    timeout 300 "$WINE64" wineboot -i </dev/null >/dev/null 2>&1
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  fi
  mkdir -p "$drive_d"
  ln -sfn "$drive_d" "$prefix/dosdevices/d:"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true # exits 2 when a server already runs
  timeout 300 "$WINE64" wineboot </dev/null >/dev/null 2>&1
}
