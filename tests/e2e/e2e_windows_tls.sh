#!/usr/bin/env bash
# The Windows tool's libpq and OpenSSL against a real server: a PostgreSQL
# server of the test's own on 127.0.0.1 (Linux), accepting TLS connections
# only, with a certificate for "localhost" from a CA made here; the Windows
# karyawan-db under wine makes and seeds the register there with
# sslmode=verify-full, and refuses a server whose certificate another CA
# signed or that names another host.
# Usage: e2e_windows_tls.sh KARYAWAN_DB_EXE   (a ctest of the Windows build,
# run by scripts/test-windows.sh with its wine prefix and wineserver)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exe="${1:?usage: e2e_windows_tls.sh KARYAWAN_DB_EXE}"
source "$here/support_pg.sh"
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }
[[ -n "${KAR_WINDOWS_SDK:-}" ]] || { echo "KAR_WINDOWS_SDK is not set" >&2; exit 1; }
pg_start

# The CA, a second CA the server does not use, and the server's certificate.
certs="$PG_DIR/certs"
mkdir -p "$certs"
for ca in ca other-ca; do
  openssl req -new -x509 -days 2 -nodes -subj "/CN=Karyawan test $ca" \
    -keyout "$certs/$ca.key" -out "$certs/$ca.crt" 2>/dev/null
done
openssl req -new -nodes -subj "/CN=localhost" -keyout "$certs/server.key" -out "$certs/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$certs/san.ext"
openssl x509 -req -days 2 -in "$certs/server.csr" -CA "$certs/ca.crt" -CAkey "$certs/ca.key" \
  -CAcreateserial -extfile "$certs/san.ext" -out "$certs/server.crt" 2>/dev/null
cp "$certs/server.crt" "$certs/server.key" "$PG_DIR/data/"
[[ "$(id -u)" == 0 ]] && chown postgres: "$PG_DIR/data/server.crt" "$PG_DIR/data/server.key"
chmod 600 "$PG_DIR/data/server.key"
printf "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n" >>"$PG_DIR/data/postgresql.conf"
# TCP connections only with TLS: a connection that works went through it.
printf 'local all all trust\nhostssl all all 127.0.0.1/32 trust\n' >"$PG_DIR/data/pg_hba.conf"
pg_server_stop
pg_server_start

# Windows paths of the CA files as libpq under wine sees them (drive Z: is /).
winpath() { printf 'Z:%s' "$1" | sed -e 's|/|%5C|g' -e 's|:|%3A|g'; }
uri() { # HOST CA [extra query]
  printf 'postgresql://postgres@%s:%s/karyawan?sslmode=verify-full&sslrootcert=%s%s' \
    "$1" "$PG_PORT" "$(winpath "$certs/$2.crt")" "${3:-}"
}
tool() { timeout 120 "$root/scripts/windows/wine-run.sh" "$exe" "$@" </dev/null; }

tool create --server "$(uri localhost ca)" || { echo "create over verify-full failed" >&2; exit 1; }
tool seed --count 2 --server "$(uri localhost ca)" >/dev/null || { echo "seed over verify-full failed" >&2; exit 1; }
rows="$(pg_sql "SELECT count(*) FROM tbkaryawan")"
[[ "$rows" == 2 ]] || { echo "the server holds $rows rows, expected 2" >&2; exit 1; }

expect_refused() { # what URI
  local out
  if out="$(tool seed --count 1 --server "$2" 2>&1)"; then
    echo "accepted $1" >&2
    exit 1
  fi
  echo "refused $1: $(tr -d '\r' <<<"$out" | head -n 3)"
}
expect_refused "a certificate of another CA" "$(uri localhost other-ca)"
expect_refused "a certificate for another host name" "$(uri wrong-host.invalid ca '&hostaddr=127.0.0.1')"
rows="$(pg_sql "SELECT count(*) FROM tbkaryawan")"
[[ "$rows" == 2 ]] || { echo "a refused connection wrote: $rows rows" >&2; exit 1; }
echo "windows tls: verify-full connected, and refused another CA and another host name"
