# Shared by the end-to-end scripts that run the program on a PostgreSQL
# server: starts a server of the script's own in a temporary folder and
# always stops it when the script ends, however it ends.
#
# Source it after support.sh and call pg_start after e2e_start (whose exit
# trap pg_start keeps and extends):
#     source "$(dirname "$0")/support_pg.sh"
#     pg_start            # sets PG_DIR, PG_PORT, PG_URI
#
# PostgreSQL refuses to run as root, so as root the server runs as Debian's
# `postgres` account (through runuser) in a folder that account owns. The
# server listens on a Unix socket in that folder and on a free loopback port;
# authentication is `trust`, for the test's own server only.

# The folder of initdb, pg_ctl and postgres: the newest installed version.
pg_bindir() {
  local dir
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  [[ -n "$dir" ]] || return 1
  echo "$dir"
}

# Runs "$@" as the server's account.
pg_as() {
  if [[ "$(id -u)" == 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A loopback TCP port that nothing listens on at the moment.
pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Prepends $1 to the script's exit trap, keeping what was there.
pg_add_exit_trap() {
  local previous=""
  local -a parts
  eval "parts=( $(trap -p EXIT) )"
  if (( ${#parts[@]} >= 3 )); then
    previous="${parts[2]}"
  fi
  trap "$1; ${previous:-true}" EXIT
  # Bash runs no exit trap when a signal kills it: turn them into exits.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# Starts the server (the server process only, on the same data folder and
# port), with $PG_SERVER_OPTIONS added to its settings.
pg_server_start() {
  pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 30 \
    -o "-k $PG_DIR -p $PG_PORT -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off ${PG_SERVER_OPTIONS:-}" \
    start >/dev/null || { cat "$PG_DIR/server.log" >&2; return 1; }
}

# Stops the server; the data stay for pg_server_start.
pg_server_stop() {
  pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w -t 30 stop >/dev/null
}

# Stops the server at once and removes its folder; safe to call twice.
pg_cleanup() {
  if [[ -n "${PG_DIR:-}" && -d "$PG_DIR" ]]; then
    if [[ -f "$PG_DIR/data/postmaster.pid" ]]; then
      pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$PG_DIR"
  fi
}

# Makes and starts a fresh server with a database `karyawan` in UTF-8 and
# sets PG_URI, a libpq URI for it (as user postgres). Its folder is made in
# /tmp, which the server's account can reach.
pg_start() {
  PG_BIN="$(pg_bindir)" || { echo "SKIP: PostgreSQL is not installed"; exit 0; }
  PG_DIR="$(mktemp -d /tmp/kar-pg.XXXXXX)"
  pg_add_exit_trap pg_cleanup
  if [[ "$(id -u)" == 0 ]]; then
    chown postgres: "$PG_DIR"
  fi
  chmod 700 "$PG_DIR"
  PG_PORT="$(pg_free_port)"
  pg_as "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres -A trust -E UTF8 --locale=C >"$PG_DIR/initdb.log" 2>&1 \
    || { cat "$PG_DIR/initdb.log" >&2; return 1; }
  pg_server_start
  PG_URI="postgresql://postgres@127.0.0.1:$PG_PORT/karyawan"
  pg_sql_on postgres "CREATE DATABASE karyawan ENCODING 'UTF8' TEMPLATE template0"
  export PG_DIR PG_PORT PG_URI PG_BIN
}

# Runs SQL $2 on database $1 of the server and prints the rows, fields
# separated by '|'.
pg_sql_on() {
  psql -X -q -A -t -v ON_ERROR_STOP=1 -d "postgresql://postgres@127.0.0.1:$PG_PORT/$1" -c "$2"
}

# Runs SQL $1 on the register's database and prints the rows.
pg_sql() {
  pg_sql_on karyawan "$1"
}

# Points the program's site file at the server: a temporary
# XDG_CONFIG_HOME holding karyawan/database.conf with `server = $1`.
pg_site_file() {
  export XDG_CONFIG_HOME="$PG_DIR/config"
  mkdir -p "$XDG_CONFIG_HOME/karyawan"
  printf '# written by the test\nserver = %s\n' "$1" >"$XDG_CONFIG_HOME/karyawan/database.conf"
}

# ------------------------------------------------------------- the program

# Waits up to $3 seconds for a window named exactly $2 of process $1 and
# prints its id (two copies of the program have windows of the same names).
office_wait_window() {
  local pid="$1" name="$2" tries=$(( ${3:-20} * 10 )) w
  while (( tries-- > 0 )); do
    for w in $(xdotool search --all --pid "$pid" --name "^$name\$" 2>/dev/null); do
      if [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$name" ]]; then
        echo "$w"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "no window named '$name' of process $pid appeared" >&2
  return 1
}

# Clicks at client position $2, $3 of window $1.
office_click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.2
}

# Appends $2 to the name shown in the browser $1 (DBnama at 104, 81).
office_append_name() {
  office_click "$1" 200 91
  xdotool key --clearmodifiers End
  xdotool type --delay 20 -- "$2"
  sleep 0.2
}

# Presses the navigator's Post in browser $1 (the eighth 20 px button of the
# navigator at 8, 184).
office_post() {
  office_click "$1" 158 193
  sleep 0.3
}

# Presses the navigator's Cancel in browser $1 (the ninth button).
office_cancel() {
  office_click "$1" 178 193
  sleep 0.3
}

# Presses the navigator's Refresh in browser $1 (the tenth button).
office_refresh() {
  office_click "$1" 198 193
  sleep 0.3
}
