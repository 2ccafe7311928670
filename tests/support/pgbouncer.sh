#!/usr/bin/env bash
# pgbouncer.sh start DIR CLUSTER_DIR | stop DIR
#
# A throwaway PgBouncer in front of the throwaway cluster of pg_cluster.sh
# (CLUSTER_DIR holds its cluster.env), for the tests that go through a
# pooler.
# - start: makes DIR afresh and, in a private folder of its own (mktemp under
#   /tmp, mode 0700, owned by the user the cluster runs as, who runs
#   PgBouncer too), the configuration, the auth file and the Unix socket.
#   PgBouncer pools in transaction mode and signs clients on with SCRAM
#   (auth_type = scram-sha-256) against the SCRAM verifiers of the cluster's
#   login roles as they are when it starts: it keeps no password, and hands
#   the client's proof on to the server. It listens on a Unix socket in
#   PRIVATE/socket and on 127.0.0.1 (a free port), where it asks for TLS
#   with the cluster's certificate (without TLS when cluster.env names no
#   PG_CA, as for the benchmark's cluster). It reaches the server over the
#   cluster's socket. DIR/pooler.env then names it (POOLER_SOCKET, POOLER_PORT,
#   POOLER_HOST_TCP). Without pgbouncer installed this says so and fails.
# - stop: stops PgBouncer at once and removes the private folder and DIR;
#   nothing there is fine.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR CLUSTER_DIR | stop DIR" >&2
  exit 2
}

[ $# -ge 2 ] || usage
what=$1
dir=$2
[ -n "$dir" ] || usage

pgbouncer=${CAWV_PGBOUNCER:-/usr/sbin/pgbouncer}
private_prefix=cawv-pgb
marker=made-by-pgbouncer.sh

while read -r v; do unset "$v"; done < <(compgen -e | grep '^PG' || true)
export LC_ALL=C
dir=$(realpath -m -- "$dir")
cd /

is_root() { [ "$(id -u)" -eq 0 ]; }

as_owner() {
  if is_root && [ "$owner" != root ]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

# Whether PATH is a private folder that start made for DIR.
is_private_folder() {
  local path=$1
  [[ $path == /* ]] && [[ $(basename "$path") =~ ^${private_prefix}\.[A-Za-z0-9]{10}$ ]] &&
    [ -d "$path" ] && [ ! -L "$path" ] && [ -f "$path/$marker" ] &&
    [ "$(cat "$path/$marker")" = "$dir" ]
}

# Ends the PgBouncer of the private folder ROOT, by the id in its pid file.
stop_pooler() {
  local root=$1 pid _
  pid=$(cat "$root/pgbouncer.pid" 2>/dev/null || true)
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pgbouncer ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    [ -e "/proc/$pid" ] || return 0
    sleep 0.02
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop() {
  [ -e "$dir" ] || return 0
  local private_path
  if [ -f "$dir/pooler" ]; then
    private_path=$(cat "$dir/pooler")
    if [ -e "$private_path" ]; then
      if ! is_private_folder "$private_path"; then
        echo "pgbouncer.sh: $dir/pooler names $private_path, which this script did not make for $dir; both left alone" >&2
        return 1
      fi
      stop_pooler "$private_path"
      rm -rf -- "$private_path"
    fi
  elif [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    echo "pgbouncer.sh: $dir is not a pooler of this script; left alone" >&2
    return 1
  fi
  rm -rf -- "$dir"
}

# The cluster's login roles with a SCRAM verifier, as PgBouncer's auth file
# spells them: "name" "verifier", a '"' doubled.
write_auth_file() {
  local passfile=$private/admin.pgpass
  (umask 077 && echo "*:*:*:$PG_ADMIN_USER:$(cat "$PG_ADMIN_PASSWORD_FILE")" >"$passfile")
  (umask 077 && PGPASSFILE=$passfile "$PG_BINDIR/psql" -X -q -At -v ON_ERROR_STOP=1 \
    -h "$PGSOCKET" -p "$PGPORT" -U "$PG_ADMIN_USER" -d postgres \
    -c "SELECT '\"' || replace(rolname, '\"', '\"\"') || '\" \"' || rolpassword || '\"'
          FROM pg_authid WHERE rolcanlogin AND rolpassword LIKE 'SCRAM-SHA-256\$%'
          ORDER BY rolname" >"$private/userlist.txt")
  rm -f "$passfile"
}

write_config() {
  cat >"$private/pgbouncer.ini" <<EOF
[databases]
* = host=$PGSOCKET port=$PGPORT

[pgbouncer]
pool_mode = transaction
auth_type = scram-sha-256
auth_file = $private/userlist.txt
listen_addr = $PGHOST_TCP
listen_port = $port
unix_socket_dir = $private/socket
max_client_conn = 2000
default_pool_size = 20
logfile = $private/pgbouncer.log
pidfile = $private/pgbouncer.pid
EOF
  # A cluster without TLS (the benchmark's) leaves TCP without it too.
  [ -n "$PG_CA" ] || return 0
  local tls
  tls=$(dirname "$PG_CA")
  cat >>"$private/pgbouncer.ini" <<EOF
client_tls_sslmode = require
client_tls_cert_file = $tls/server.crt
client_tls_key_file = $tls/server.key
client_tls_ca_file = $tls/ca.crt
EOF
}

# Shows what PgBouncer said, for a start that went wrong.
on_start_failure() {
  local rc=$?
  [ $rc -eq 0 ] && return 0
  echo "pgbouncer.sh: starting PgBouncer in ${private:-$dir} failed" >&2
  if [ -n "${private:-}" ] && [ -f "$private/pgbouncer.log" ]; then
    tail -n 20 "$private/pgbouncer.log" >&2 || true
  fi
  return $rc
}

# Starts PgBouncer on a free port: from a random start, the next one when the
# port is taken. True once its socket is there.
start_pooler() {
  local attempt _
  port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
  for attempt in 1 2 3 4 5 6 7 8; do
    write_config
    rm -f "$private/pgbouncer.log"
    if as_owner "$pgbouncer" -d -q "$private/pgbouncer.ini"; then
      for _ in $(seq 250); do
        [ -S "$private/socket/.s.PGSQL.$port" ] && return 0
        sleep 0.02
      done
      stop_pooler "$private"
    fi
    if ! grep -q "Address already in use" "$private/pgbouncer.log" 2>/dev/null; then return 1; fi
    echo "port $port is taken (attempt $attempt), trying the next one" >&2
    port=$((port >= 59999 ? 20000 : port + 1))
  done
  return 1
}

start() {
  local cluster_dir=$1
  stop
  if [ ! -x "$pgbouncer" ]; then
    echo "PgBouncer NOT FOUND: no $pgbouncer (Debian: pgbouncer)" >&2
    exit 1
  fi
  # shellcheck disable=SC1091 # written by pg_cluster.sh
  . "$cluster_dir/cluster.env"
  owner=$(stat -c %U "$(dirname "$PGSOCKET")")
  trap on_start_failure EXIT
  mkdir -p "$(dirname "$dir")"
  mkdir -m 0700 "$dir"
  private=$(mktemp -d "/tmp/$private_prefix.XXXXXXXXXX")
  echo "$dir" >"$private/$marker"
  echo "$private" >"$dir/pooler"
  mkdir -m 0700 "$private/socket"
  write_auth_file
  if is_root; then chown -R "$owner:" "$private"; fi
  start_pooler
  cat >"$dir/pooler.env.tmp" <<EOF
POOLER_SOCKET=$private/socket
POOLER_PORT=$port
POOLER_HOST_TCP=$PGHOST_TCP
EOF
  mv "$dir/pooler.env.tmp" "$dir/pooler.env"
  trap - EXIT
}

case $what in
  start)
    [ $# -eq 3 ] || usage
    start "$3"
    ;;
  stop) stop ;;
  *) usage ;;
esac
