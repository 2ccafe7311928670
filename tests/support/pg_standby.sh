#!/usr/bin/env bash
# pg_standby.sh start DIR | fail-over DIR | stop DIR
#
# A throwaway primary with a streaming standby, for the tests of a
# repository on a replicated cluster.
# - start: the primary as tests/support/pg_cluster.sh starts it in DIR (its
#   DIR/cluster.env), then a standby made from it with pg_basebackup -R in
#   the same private folder, on another port of 127.0.0.1 and its own socket
#   in the cluster's socket folder, with the same TLS certificate and admin.
#   Once the standby streams, the primary waits for it at every commit
#   (synchronous_standby_names = '*', synchronous_commit = on), so that an
#   acknowledged update is on both. DIR/standby.env adds STANDBY_PORT and
#   STANDBY_DATA (and PRIMARY_DATA) to cluster.env's lines. Without
#   PostgreSQL it succeeds without either file, as pg_cluster.sh does.
# - fail-over: stops the primary at once (pg_ctl stop -m immediate), as a
#   crash would, and promotes the standby (pg_ctl promote), waiting until it
#   takes writes.
# - stop: stops the standby at once, then the primary and all the rest as
#   pg_cluster.sh stop does.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR | fail-over DIR | stop DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
what=$1
dir=$2
[ -n "$dir" ] || usage
here=$(cd "$(dirname "$0")" && pwd)

while read -r v; do unset "$v"; done < <(compgen -e | grep '^PG' || true)
export LC_ALL=C
dir=$(realpath -m -- "$dir")
cd /

# Runs a command as the owner of the private folder (the server's user).
as_owner() {
  local owner
  owner=$(stat -c %U "$private")
  if [ "$(id -u)" -eq 0 ] && [ "$owner" != root ]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

# KEY's value in DIR/cluster.env.
env_value() { sed -n "s/^$1=//p" "$dir/cluster.env"; }

load() {
  private=$(cat "$dir/cluster")
  bindir=$(env_value PG_BINDIR)
  primary=$private/data
  standby=$private/standby
}

# Runs psql as the admin over the socket of the server on PORT.
admin_psql() {
  local port=$1
  shift
  PGPASSFILE=$private/admin.pgpass "$bindir/psql" -X -A -t -q -v ON_ERROR_STOP=1 \
    -h "$(env_value PGSOCKET)" -p "$port" -U "$(env_value PG_ADMIN_USER)" -d postgres "$@"
}

start() {
  bash "$here/pg_cluster.sh" start "$dir"
  [ -f "$dir/cluster.env" ] || return 0
  load
  if [ ! -x "$bindir/pg_basebackup" ]; then
    echo "PostgreSQL's pg_basebackup NOT FOUND in $bindir: no standby" >&2
    [ "${CI:-}" != "true" ] || return 1
    return 0
  fi
  local port standby_port state tries
  port=$(env_value PGPORT)
  (umask 077 &&
    echo "*:*:*:$(env_value PG_ADMIN_USER):$(cat "$(env_value PG_ADMIN_PASSWORD_FILE)")" \
      >"$private/admin.pgpass")
  [ "$(id -u)" -ne 0 ] || chown "$(stat -c %U "$private"):" "$private/admin.pgpass"
  echo "local replication all scram-sha-256" >>"$primary/pg_hba.conf"
  admin_psql "$port" -c "SELECT pg_reload_conf()" >/dev/null
  as_owner env PGPASSFILE="$private/admin.pgpass" "$bindir/pg_basebackup" -D "$standby" -R \
    -X stream -c fast -h "$(env_value PGSOCKET)" -p "$port" -U "$(env_value PG_ADMIN_USER)"
  # The standby's port: the next free one after the primary's.
  standby_port=$((port >= 59999 ? 20000 : port + 1))
  for tries in 1 2 3 4 5 6 7 8; do
    echo "port = $standby_port" >"$standby/port.conf"
    if as_owner "$bindir/pg_ctl" -D "$standby" -l "$private/standby.log" -w -t 60 -s start \
         >/dev/null; then
      break
    fi
    [ "$tries" -lt 8 ] || return 1
    standby_port=$((standby_port >= 59999 ? 20000 : standby_port + 1))
  done
  # The standby streams before the primary waits for it.
  for tries in $(seq 100); do
    state=$(admin_psql "$port" -c "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")
    [ "$state" != 1 ] || break
    [ "$tries" -lt 100 ] || { echo "pg_standby.sh: the standby does not stream" >&2; return 1; }
    sleep 0.1
  done
  # In postgresql.auto.conf of the primary alone: a promoted standby waits
  # for nobody.
  admin_psql "$port" -c "ALTER SYSTEM SET synchronous_standby_names = '*'" \
    -c "ALTER SYSTEM SET synchronous_commit = on" -c "SELECT pg_reload_conf()" >/dev/null
  cat >"$dir/standby.env.tmp" <<EOF
STANDBY_PORT=$standby_port
STANDBY_DATA=$standby
PRIMARY_DATA=$primary
EOF
  mv "$dir/standby.env.tmp" "$dir/standby.env"
}

fail_over() {
  load
  local port tries
  port=$(sed -n 's/^STANDBY_PORT=//p' "$dir/standby.env")
  as_owner "$bindir/pg_ctl" -D "$primary" -m immediate -s -w stop
  as_owner "$bindir/pg_ctl" -D "$standby" -s -w -t 60 promote
  for tries in $(seq 100); do
    [ "$(admin_psql "$port" -c "SELECT pg_is_in_recovery()")" != f ] || return 0
    sleep 0.1
  done
  echo "pg_standby.sh: the standby was not promoted" >&2
  return 1
}

stop() {
  if [ -f "$dir/cluster" ] && [ -f "$dir/cluster.env" ]; then
    load
    if [ -f "$standby/postmaster.pid" ]; then
      as_owner "$bindir/pg_ctl" -D "$standby" -m immediate -s -w stop || true
    fi
  fi
  bash "$here/pg_cluster.sh" stop "$dir"
}

case $what in
  start) start ;;
  fail-over) fail_over ;;
  stop) stop ;;
  *) usage ;;
esac
