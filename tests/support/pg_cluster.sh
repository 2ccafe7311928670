#!/usr/bin/env bash
# pg_cluster.sh start DIR | stop DIR
#
# A throwaway PostgreSQL cluster for one test run (tests/pg/CMakeLists.txt
# starts it once per ctest run and always stops it).
# - start: makes DIR afresh, for the tests, and the cluster itself in a
#   private folder of its own, made with mktemp under $TMPDIR (else /tmp),
#   mode 0700 and owned by the user the server runs as, so that the server
#   never needs to reach DIR or any of its parents. The cluster: its data,
#   superuser cawv_admin (random password in PRIVATE/admin.password),
#   SCRAM-only authentication, TLS with a test CA (PRIVATE/tls), listening on
#   127.0.0.1 and a Unix socket in PRIVATE/socket only, a database
#   cawv_test, and its logs. DIR keeps only DIR/cluster, the private folder's
#   path for stop, and, when the cluster is up, DIR/cluster.env, which names
#   it in KEY=VALUE lines (see write_env below). Without PostgreSQL installed
#   this says so and succeeds without a cluster.env, so that the tests skip;
#   under CI=true it fails instead.
# - stop: stops the server at once and removes the private folder and DIR;
#   nothing there is fine. It removes only a private folder that this script
#   made for this DIR (by its name and the marker in it).
#
# initdb and postgres refuse to run as root: as root, they run as the system
# user cawvpg, made when missing, which owns the private folder; the tests,
# as root, still read its certificates and password file.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR | stop DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
what=$1
dir=$2
[ -n "$dir" ] || usage

admin_user=cawv_admin
database=cawv_test
server_user_name=cawvpg
# sun_path holds 108 bytes; ".s.PGSQL.NNNNN" and its ".lock" need room.
max_socket_dir=80
# The private folder's name, as mktemp makes it, and the marker in it.
private_prefix=cawv-pg
marker=made-by-pg_cluster.sh

# The caller's libpq settings must not steer the tools run here.
while read -r v; do unset "$v"; done < <(compgen -e | grep '^PG' || true)
export LC_ALL=C

# DIR absolute and in one spelling (the private folder's marker names it),
# so that nothing depends on the working directory, which the server user
# may not even be able to read.
dir=$(realpath -m -- "$dir")
private=
cd /

is_root() { [ "$(id -u)" -eq 0 ]; }

# Runs a command as the owner of the cluster: $server_user when root.
as_server() {
  if is_root; then
    runuser -u "$server_user" -- "$@"
  else
    "$@"
  fi
}

# The directory of initdb, pg_ctl and postgres; empty when there is none.
find_bindir() {
  local d candidates=()
  if [ -n "${CAWV_PG_BINDIR:-}" ]; then candidates+=("$CAWV_PG_BINDIR"); fi
  if command -v pg_config >/dev/null 2>&1; then
    candidates+=("$(pg_config --bindir 2>/dev/null || true)")
  fi
  # Debian keeps each major version apart; the newest first.
  while read -r d; do candidates+=("$d"); done < <(printf '%s\n' /usr/lib/postgresql/*/bin |
                                                   sort -t/ -k5,5nr)
  for d in "${candidates[@]}"; do
    if [ -n "$d" ] && [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/postgres" ] &&
       [ -x "$d/psql" ]; then
      echo "$d"
      return 0
    fi
  done
  return 0
}

# Without the tools there is no cluster: fatal under CI, else the tests skip.
not_found() {
  echo "$1" >&2
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  echo "no cluster: the tests that need PostgreSQL will be skipped" >&2
  exit 0
}

# Stops the server whose data is in ROOT/data, if one runs, at once.
stop_server() {
  local root=$1 owner bindir="" pid
  [ -f "$root/data/postmaster.pid" ] || return 0
  owner=$(stat -c %U "$root")
  if [ -f "$root/bindir" ]; then bindir=$(cat "$root/bindir"); fi
  if [ -z "$bindir" ] || [ ! -x "$bindir/pg_ctl" ]; then bindir=$(find_bindir); fi
  if [ -n "$bindir" ]; then
    if is_root && [ "$owner" != root ]; then
      runuser -u "$owner" -- "$bindir/pg_ctl" -D "$root/data" -m immediate -s -w stop || true
    else
      "$bindir/pg_ctl" -D "$root/data" -m immediate -s -w stop || true
    fi
  fi
  # pg_ctl gave up (a stale or unreadable pid file): end the postmaster
  # this script started, by its id, if it is still there.
  pid=$(head -n1 "$root/data/postmaster.pid" 2>/dev/null || true)
  if [[ $pid =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = postgres ]; then
    kill -QUIT "$pid" 2>/dev/null || true
  fi
}

# Whether PATH is a private folder that start made for DIR: an absolute
# path without links, named as mktemp named it, holding the marker that
# names DIR.
is_private_folder() {
  local path=$1
  [[ $path == /* ]] && [[ $(basename "$path") =~ ^${private_prefix}\.[A-Za-z0-9]{10}$ ]] &&
    [ -d "$path" ] && [ ! -L "$path" ] && [ "$(realpath -e -- "$path")" = "$path" ] &&
    [ -f "$path/$marker" ] && [ ! -L "$path/$marker" ] && [ "$(cat "$path/$marker")" = "$dir" ]
}

stop_cluster() {
  [ -e "$dir" ] || return 0
  local private_path
  if [ -f "$dir/cluster" ]; then
    private_path=$(cat "$dir/cluster")
    # A private folder already gone (a cleaner of /tmp) leaves only DIR.
    if [ -e "$private_path" ] || [ -L "$private_path" ]; then
      if ! is_private_folder "$private_path"; then
        echo "pg_cluster.sh: $dir/cluster names $private_path, which is not a cluster this script made for $dir; both left alone" >&2
        return 1
      fi
      stop_server "$private_path"
      rm -rf -- "$private_path"
    fi
  elif [ -f "$dir/bindir" ]; then
    # A cluster of an older run of this script, which kept it all in DIR.
    stop_server "$dir"
    if [ -f "$dir/socket.dir" ]; then rm -rf -- "$(cat "$dir/socket.dir")"; fi
  elif [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    echo "pg_cluster.sh: $dir is not a cluster of this script; left alone" >&2
    return 1
  fi
  rm -rf -- "$dir"
}

# The folder to make the private folder in: $TMPDIR when the server user can
# reach it and the socket's path fits, else /tmp.
private_base() {
  local base=${TMPDIR:-/tmp}
  base=${base%/}
  # "/cawv-pg.XXXXXXXXXX/socket" follows it.
  if [[ $base != /* ]] || [ $((${#base} + 26)) -gt $max_socket_dir ] ||
     ! as_server test -d "$base" -a -x "$base"; then
    base=/tmp
  fi
  echo "$base"
}

# Ensures the unprivileged system user the server runs as when root.
ensure_server_user() {
  if id -u "$server_user_name" >/dev/null 2>&1; then return 0; fi
  # A run beside this one may make the user at the same moment.
  useradd --system --no-create-home --shell /usr/sbin/nologin "$server_user_name" ||
    id -u "$server_user_name" >/dev/null
}

# Shows what the server said, for a start that went wrong.
on_start_failure() {
  local rc=$?
  [ $rc -eq 0 ] && return 0
  echo "pg_cluster.sh: starting the cluster in ${private:-$dir} failed" >&2
  [ -n "$private" ] || return $rc
  if [ -f "$private/server.log" ]; then
    echo "--- $private/server.log (end) ---" >&2
    tail -n 40 "$private/server.log" >&2 || true
  fi
  if [ -f "$private/initdb.log" ]; then
    echo "--- $private/initdb.log (end) ---" >&2
    tail -n 20 "$private/initdb.log" >&2 || true
  fi
  return $rc
}

# Makes the test CA, the server's certificate and key signed by it, and a
# second CA that signed nothing, for tests that must see verification fail.
make_tls() {
  local tls=$private/tls
  mkdir -m 0700 "$tls"
  cat >"$tls/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = cawv test
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 -config "$tls/openssl.cnf" -extensions ca_ext "${ec[@]}" -days 30 \
    -subj "/CN=cawv test CA" -keyout "$tls/ca.key" -out "$tls/ca.crt" 2>/dev/null
  openssl req -x509 -config "$tls/openssl.cnf" -extensions ca_ext "${ec[@]}" -days 30 \
    -subj "/CN=cawv unrelated CA" -keyout "$tls/wrong-ca.key" -out "$tls/wrong-ca.crt" \
    2>/dev/null
  openssl req -new -config "$tls/openssl.cnf" "${ec[@]}" -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days 30 -extfile "$tls/openssl.cnf" \
    -extensions server_ext -out "$tls/server.crt" 2>/dev/null
  rm -f "$tls/server.csr"
  chmod 0600 "$tls"/*.key
  chmod 0644 "$tls"/*.crt
}

# The settings of the cluster, after initdb's own.
configure() {
  local data=$private/data
  cat >>"$data/postgresql.conf" <<EOF

# pg_cluster.sh: a throwaway cluster for the tests.
listen_addresses = '127.0.0.1'
unix_socket_directories = '$socket_dir'
include_if_exists = 'port.conf'
password_encryption = 'scram-sha-256'
ssl = on
ssl_cert_file = '$private/tls/server.crt'
ssl_key_file = '$private/tls/server.key'
ssl_min_protocol_version = 'TLSv1.2'
max_connections = 300
shared_buffers = 32MB
fsync = off
synchronous_commit = off
full_page_writes = off
logging_collector = off
EOF
  cat >"$data/pg_hba.conf" <<EOF
# pg_cluster.sh: SCRAM only, over TLS or plain TCP on 127.0.0.1 or the socket.
local    all  all                 scram-sha-256
hostssl  all  all  127.0.0.1/32  scram-sha-256
host     all  all  127.0.0.1/32  scram-sha-256
EOF
}

# Starts the server on a free port: tries ports from a random start and takes
# the next one when the server finds its port taken.
start_server() {
  local attempt
  port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
  for attempt in 1 2 3 4 5 6 7 8; do
    echo "port = $port" >"$private/data/port.conf"
    rm -f "$private/server.log"
    if as_server "$bindir/pg_ctl" -D "$private/data" -l "$private/server.log" -w -t 60 -s start \
         >/dev/null; then
      return 0
    fi
    if ! grep -q -e "could not bind" -e "Address already in use" "$private/server.log" 2>/dev/null
    then
      return 1
    fi
    echo "port $port is taken (attempt $attempt), trying the next one" >&2
    port=$((port >= 59999 ? 20000 : port + 1))
  done
  return 1
}

# Creates the test database as the superuser, its password taken from a
# password file rather than from the command line.
create_database() {
  local passfile=$private/admin.pgpass
  (umask 077 && echo "*:*:*:$admin_user:$password" >"$passfile")
  PGPASSFILE=$passfile "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$socket_dir" -p "$port" \
    -U "$admin_user" -d postgres -c "CREATE DATABASE $database OWNER $admin_user" >/dev/null
  rm -f "$passfile"
}

# The cluster's description for the tests, written whole or not at all.
write_env() {
  cat >"$dir/cluster.env.tmp" <<EOF
PGHOST_TCP=127.0.0.1
PGPORT=$port
PGSOCKET=$socket_dir
PG_ADMIN_USER=$admin_user
PG_ADMIN_PASSWORD_FILE=$private/admin.password
PG_DATABASE=$database
PG_CA=$private/tls/ca.crt
PG_WRONG_CA=$private/tls/wrong-ca.crt
PG_BINDIR=$bindir
EOF
  mv "$dir/cluster.env.tmp" "$dir/cluster.env"
}

start_cluster() {
  # A cluster left behind by a run that was killed goes first.
  stop_cluster

  bindir=$(find_bindir)
  if [ -z "$bindir" ]; then
    not_found "PostgreSQL NOT FOUND: no initdb, pg_ctl, postgres and psql in pg_config --bindir or /usr/lib/postgresql/*/bin (Debian: postgresql, postgresql-client)"
  fi
  if ! command -v openssl >/dev/null 2>&1; then
    not_found "PostgreSQL NOT FOUND: openssl, needed for the test certificates, is missing"
  fi

  if is_root; then
    ensure_server_user
    server_user=$server_user_name
  else
    server_user=$(id -un)
  fi

  trap on_start_failure EXIT
  mkdir -p "$(dirname "$dir")"
  mkdir -m 0700 "$dir"
  # The marker goes in before DIR names the folder, so that stop never meets
  # a folder it named but cannot tell for its own.
  private=$(mktemp -d "$(private_base)/$private_prefix.XXXXXXXXXX")
  private=$(realpath -e -- "$private")
  echo "$dir" >"$private/$marker"
  echo "$private" >"$dir/cluster"
  echo "$bindir" >"$private/bindir"

  socket_dir=$private/socket
  mkdir -m 0700 "$socket_dir"

  make_tls
  password=$(openssl rand -hex 24)
  (umask 077 && echo "$password" >"$private/admin.password")

  if is_root; then
    chown -R "$server_user:" "$private"
    if ! runuser -u "$server_user" -- test -x "$private"; then
      echo "the server user $server_user cannot reach $private" >&2
      exit 1
    fi
  fi

  as_server "$bindir/initdb" -D "$private/data" -U "$admin_user" --pwfile="$private/admin.password" \
    --auth=scram-sha-256 -E UTF8 --locale=C --no-sync >"$private/initdb.log" 2>&1
  configure
  start_server
  create_database
  write_env
  trap - EXIT
}

case $what in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) usage ;;
esac
