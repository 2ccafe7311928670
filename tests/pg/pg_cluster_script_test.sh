#!/usr/bin/env bash
# pg_cluster_script_test.sh PG_CLUSTER_SH
#
# That tests/support/pg_cluster.sh works from any checkout: DIR under a
# parent that only its owner may enter (as root, the server user cannot),
# the cluster answering over the socket and over TLS with the admin
# password; a second start over a DIR left behind, as by a killed run,
# stopping the first cluster; stop leaving no folder behind; and stop
# leaving alone a folder that DIR names but the script did not make.
# Exits 77 (skipped) when there is no PostgreSQL and CI is not true.
set -euo pipefail

script=$1
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
chmod 0700 "$scratch"
dir=$scratch/checkout/build/pg-test
cleanup() {
  bash "$script" stop "$dir" >/dev/null 2>&1 || true
  rm -rf -- "$scratch"
}
trap cleanup EXIT

# KEY's value in DIR/cluster.env.
env_value() { sed -n "s/^$1=//p" "$dir/cluster.env"; }

# What psql prints for sql as the admin, over the socket or TLS.
ask() {
  local how=$1 sql=$2 conninfo
  local passfile=$scratch/pgpass
  (umask 077 && echo "*:*:*:$(env_value PG_ADMIN_USER):$(cat "$(env_value PG_ADMIN_PASSWORD_FILE)")" \
    >"$passfile")
  if [ "$how" = socket ]; then
    conninfo="host=$(env_value PGSOCKET)"
  else
    conninfo="host=127.0.0.1 sslmode=verify-full sslrootcert=$(env_value PG_CA)"
  fi
  env -i PATH=/usr/bin:/bin PGPASSFILE="$passfile" "$(env_value PG_BINDIR)/psql" -X -A -t \
    -v ON_ERROR_STOP=1 "$conninfo port=$(env_value PGPORT) dbname=$(env_value PG_DATABASE) user=$(env_value PG_ADMIN_USER)" \
    -c "$sql"
}

start() {
  local out
  if ! out=$(bash "$script" start "$dir" 2>&1); then
    echo "$out" >&2
    fail "start from a 0700 parent"
    exit 1
  fi
  if [ ! -f "$dir/cluster.env" ]; then
    echo "$out" >&2
    if [ "${CI:-}" = true ]; then
      fail "no cluster.env under CI=true"
      exit 1
    fi
    echo "no PostgreSQL: skipped"
    exit 77
  fi
}

# The private folder DIR names, and that it answers and is private.
check_cluster() {
  local private got
  private=$(cat "$dir/cluster")
  got=$(ask socket "SELECT current_user")
  [ "$got" = cawv_admin ] || fail "socket: '$got'"
  got=$(ask tls "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()")
  [ "$got" = true ] || fail "TLS: '$got'"
  got=$(find "$dir" -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  [ "$got" = "cluster cluster.env " ] || fail "DIR holds: $got"
  case $private in
    "$scratch"/*) fail "the private folder $private is under the checkout" ;;
  esac
  got=$(stat -c %a "$private")
  [ "$got" = 700 ] || fail "the private folder's mode is $got"
  if [ "$(id -u)" -eq 0 ]; then
    got=$(stat -c %U "$private")
    [ "$got" != root ] || fail "the private folder is root's"
  fi
  for key in PGSOCKET PG_ADMIN_PASSWORD_FILE PG_CA PG_WRONG_CA; do
    case $(env_value "$key") in
      "$private"/*) ;;
      *) fail "$key=$(env_value "$key") is not in $private" ;;
    esac
  done
}

start
check_cluster
first=$(cat "$dir/cluster")
first_pid=$(head -n 1 "$first/data/postmaster.pid")
# Its start time too: ids come round again, and the other clusters of the
# test run start servers and backends of the same name all the time.
started() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null; }
first_started=$(started "$first_pid")

# As after a run that was killed before its stop.
start
check_cluster
second=$(cat "$dir/cluster")
[ ! -e "$first" ] || fail "the first cluster's folder $first is still there"
# The postmaster removes its pid file, which pg_ctl waits for, just before
# it exits: give it a moment to be gone (or a zombie nobody reaps).
running() {
  [ "$(started "$1")" = "$first_started" ] &&
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = postgres ] &&
    [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
for _ in $(seq 50); do
  running "$first_pid" || break
  sleep 0.2
done
if running "$first_pid"; then fail "the first cluster's server $first_pid still runs"; fi

bash "$script" stop "$dir" || fail "stop"
[ ! -e "$dir" ] || fail "stop left $dir"
[ ! -e "$second" ] || fail "stop left $second"

# DIR naming folders the script did not make: stop fails and removes none.
real=$(mktemp -d "$scratch/cawv-pg.XXXXXXXXXX")
echo "$dir" >"$real/made-by-pg_cluster.sh"
other=$(mktemp -d "$scratch/cawv-pg.XXXXXXXXXX")
echo "$scratch/another/pg-test" >"$other/made-by-pg_cluster.sh"
unmarked=$(mktemp -d "$scratch/cawv-pg.XXXXXXXXXX")
renamed=$scratch/keep-me
mkdir "$renamed"
echo "$dir" >"$renamed/made-by-pg_cluster.sh"
ln -s "$real" "$scratch/cawv-pg.LinkLinkLi"
while read -r name target kept; do
  mkdir -p "$dir"
  echo "$target" >"$dir/cluster"
  if bash "$script" stop "$dir" 2>/dev/null; then fail "$name: stop succeeded"; fi
  [ -e "$kept" ] || fail "$name: $kept was removed"
  [ -f "$dir/cluster" ] || fail "$name: $dir was removed"
done <<EOF
without-marker $unmarked $unmarked
marker-of-another-dir $other $other
not-named-by-mktemp $renamed $renamed
a-link $scratch/cawv-pg.LinkLinkLi $real
relative ${real#/} $real
EOF
rm -rf -- "$dir"

[ "$failures" -eq 0 ]
