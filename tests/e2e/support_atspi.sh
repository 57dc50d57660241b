# For the end-to-end scripts that read the program as a screen reader does,
# through the accessibility bus (AT-SPI). Source it after support.sh:
#     source "$(dirname "$0")/support_atspi.sh"
#     atspi_session "$0" "$@"    # first: runs the script again on a bus of its own
# then e2e_start "$@" as usual, and atspi state / atspi unnamed ... later.

# Runs the calling script again under a D-Bus session of its own (the
# accessibility bus and its registry are started on it on demand and end
# with it), unless it already runs on one of ours. Qt is told to speak on
# the accessibility bus without a screen reader having asked for it.
atspi_session() {
  local script="$1"
  shift
  if [[ -z "${KAR_ATSPI_SESSION:-}" ]]; then
    command -v dbus-run-session >/dev/null || { echo "dbus-run-session is not installed" >&2; exit 1; }
    # The accessibility bus keeps its socket under XDG_RUNTIME_DIR (by
    # default one folder for every run of the user): scripts running at the
    # same time would take over each other's bus.
    local runtime status=0
    runtime="$(mktemp -d)"
    chmod 700 "$runtime"
    KAR_ATSPI_SESSION=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- bash "$script" "$@" || status=$?
    rm -rf "$runtime"
    exit "$status"
  fi
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  export NO_AT_BRIDGE=0
  ATSPI_PYTHON=""
  local p
  for p in python3 /usr/bin/python3; do
    if command -v "$p" >/dev/null && "$p" -c 'import pyatspi' 2>/dev/null; then
      ATSPI_PYTHON="$p"
      break
    fi
  done
  [[ -n "$ATSPI_PYTHON" ]] || { echo "pyatspi is not installed (python3-pyatspi)" >&2; exit 1; }
}

# Runs tests/e2e/atspi_probe.py with the arguments given.
atspi() {
  "$ATSPI_PYTHON" "$(dirname "${BASH_SOURCE[0]}")/atspi_probe.py" "$@"
}

# Waits up to $2 seconds (5 by default) until the browser's state line
# (atspi state) contains every tab-separated field of $1 ("sn=1001", ...),
# and fails the script with the last state line otherwise; $3 is the
# program's process, killed on failure.
atspi_expect() {
  local want="$1" tries=$(( ${2:-5} * 4 )) line="" field ok
  while (( tries-- > 0 )); do
    line="$(atspi state 2>/dev/null || true)"
    ok=1
    IFS=$'\t' read -r -a fields <<<"$want"
    for field in "${fields[@]}"; do
      [[ $'\t'"$line"$'\t' == *$'\t'"$field"$'\t'* ]] || ok=0
    done
    (( ok )) && return 0
    sleep 0.25
  done
  e2e_fail "${3:-}" "expected '$want', the browser shows: $line"
}
