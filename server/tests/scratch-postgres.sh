#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks: its own folder from
# mktemp, run by an unprivileged user, reachable only through a Unix socket in
# that folder (no port is bound).
#   scratch-postgres.sh start INFO_FILE   writes the connection string (line 1) and folder (line 2)
#   scratch-postgres.sh stop INFO_FILE    stops the cluster and removes its folder
# Without PostgreSQL installed, start says so, writes no file and succeeds; the
# tests that need it then skip with that message.
set -euo pipefail
action=${1:?start or stop}
info=${2:?info file}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)

as_owner() {  # runs a command as the cluster's owner
  local dir=$1; shift
  if [[ $(id -u) -eq 0 ]]; then runuser -u "$(stat -c %U "$dir")" -- "$@"; else "$@"; fi
}

case $action in
start)
  rm -f "$info"
  if [[ -z $bindir || ! -x $bindir/initdb ]]; then
    echo "PostgreSQL is not installed (Debian package postgresql): its tests are skipped"
    exit 0
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tessary-pg-XXXXXX")
  if [[ $(id -u) -eq 0 ]]; then
    owner=postgres
    id "$owner" >/dev/null 2>&1 || owner=nobody
    chown "$owner" "$dir"
  fi
  as_owner "$dir" "$bindir/initdb" -D "$dir/data" -U tessary --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  as_owner "$dir" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $dir -c max_connections=200" start >/dev/null ||
    { cat "$dir/data/server.log" >&2; exit 1; }
  as_owner "$dir" "$bindir/createdb" -h "$dir" -U tessary tessary
  printf 'postgresql:///tessary?host=%s&user=tessary\n%s\n' "$dir" "$dir" >"$info"
  echo "PostgreSQL started in $dir"
  ;;
stop)
  [[ -f $info ]] || exit 0
  dir=$(sed -n 2p "$info")
  if [[ -d $dir/data ]]; then as_owner "$dir" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null || true; fi
  rm -rf "$dir" "$info"
  ;;
*)
  echo "usage: $0 start|stop INFO_FILE" >&2
  exit 2
  ;;
esac
