#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL 15 cluster: initdb in a fresh
# temporary folder, the server listening on a Unix socket there only (no TCP
# port), one database for the tests. The command sees the connection in
# TARVIK_TEST_POSTGRES (a libpq connection string); each test makes its own
# schema in it. The cluster is stopped and its folder removed when the command
# ends, also when it fails or is interrupted. Exits with the command's status.
#
# initdb refuses to run as root (as `make test` does in CI): the cluster then
# belongs to the unprivileged `postgres` user that Debian's package creates,
# and the tests connect to it as the database user `tarvik`.
#
#   tests/support/with-postgres.sh COMMAND [ARGS...]
set -uo pipefail

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$PG_BIN/initdb" ]; then
  echo "with-postgres: $PG_BIN/initdb is missing (Debian package postgresql-15)" >&2
  exit 2
fi
if [ $# -eq 0 ]; then
  echo "usage: with-postgres.sh COMMAND [ARGS...]" >&2
  exit 2
fi

as_owner=()
if [ "$(id -u)" = 0 ]; then
  if ! id postgres >/dev/null 2>&1; then
    echo "with-postgres: running as root and there is no postgres user to own the cluster" >&2
    exit 2
  fi
  as_owner=(runuser -u postgres --)
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-pg-XXXXXX")
chmod 755 "$dir"
[ ${#as_owner[@]} -gt 0 ] && chown postgres: "$dir"
data=$dir/data
port=5432 # only names the socket file: nothing listens on TCP

stop_cluster() {
  if [ -f "$data/postmaster.pid" ]; then
    "${as_owner[@]}" "$PG_BIN/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1
  fi
  rm -rf "$dir"
}
trap stop_cluster EXIT
trap 'exit 130' INT TERM

if ! "${as_owner[@]}" "$PG_BIN/initdb" -D "$data" -U tarvik --auth=trust --encoding=UTF8 --locale=C.UTF-8 \
  >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2
  exit 2
fi
# Throwaway data: no fsync (the tests kill back-office processes, never this
# server) unless TARVIK_PG_FSYNC=on (benchmarks, to compare like with like).
# Enough connections for parallel test processes.
sync=${TARVIK_PG_FSYNC:-off}
if ! "${as_owner[@]}" "$PG_BIN/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -k $dir -p $port -c fsync=$sync -c full_page_writes=$sync -c max_connections=300" \
  start >/dev/null; then
  cat "$dir/server.log" >&2
  exit 2
fi
if ! "${as_owner[@]}" "$PG_BIN/createdb" -h "$dir" -p "$port" -U tarvik tarvik_test; then
  exit 2
fi

export TARVIK_TEST_POSTGRES="host=$dir port=$port user=tarvik dbname=tarvik_test"
"$@"
