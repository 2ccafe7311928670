#!/usr/bin/env bash
# bench.sh [--quick] [--runs N] [--rounds N] [--out DIR] [--keep-work]
#
# Measures Calvorn2, Wrenfold and the local store against the sqlite3 CLI
# and a throwaway PostgreSQL server doing the same work, the tools also on
# server repositories of that same server, and writes
# results.md (every figure, what it is compared with, the ratio, the target
# and whether it is met) and two plots into the results folder (default
# bench/results/, not committed). Every comparison runs as interleaved
# pairs (cawv-pairs: A, B, A, B ...) and gives the median of the per-pair
# ratios with its spread; hyperfine gives the absolute tables. See
# docs/benchmarks.md.
#
#   --quick      repositories of 1k and 100k objects only (no 1M)
#   --runs N     timed runs (pairs) per command (default 40; the slow import fewer)
#   --rounds N   rounds of each burst (default 3)
#   --out DIR    results folder
#   --keep-work  keep the repositories and data in DIR/work.* afterwards
#
# Runs as root or as a normal user; as root, the PostgreSQL server runs as
# the user postgres. No server or other process outlives the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
runs=40
rounds=3
out=$root/bench/results
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --runs) runs=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --out) out=$2; shift ;;
    --keep-work) keep=1 ;;
    -h | --help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case $runs in '' | *[!0-9]* | 0 | 1) echo "bench.sh: --runs wants a number from 2" >&2; exit 2 ;; esac
case $rounds in '' | *[!0-9]* | 0) echo "bench.sh: --rounds wants a number from 1" >&2; exit 2 ;; esac

say() { printf '\n== %s\n' "$*"; }

scripts/deps.sh bench

say "Release build in build-bench/"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
bin=$root/build-bench
calvorn=$bin/statustool/Calvorn2
wrenfold=$bin/conncheck/Wrenfold
admin=$bin/admin/cawvadmin
burst=$bin/bench/cawv-burst
free_port=$bin/bench/cawv-free-port
hash_time=$bin/bench/cawv-hash-time
pairs=$bin/bench/cawv-pairs
pairs_test=$bin/bench/cawv-pairs-test
for tool in "$calvorn" "$wrenfold" "$admin" "$burst" "$free_port" "$hash_time" "$pairs" "$pairs_test"; do
  [ -x "$tool" ] || { echo "bench.sh: $tool was not built" >&2; exit 1; }
done
if ! "$admin" object --help 2>&1 | grep -w import >/dev/null; then
  echo "bench.sh: this cawvadmin has no 'object import', which makes the repositories" >&2
  exit 1
fi
gnu_time=/usr/bin/time
"$gnu_time" --version 2>&1 | grep GNU >/dev/null || { echo "bench.sh: $gnu_time is not GNU time" >&2; exit 1; }
pg_bin=$(find /usr/lib/postgresql -mindepth 2 -maxdepth 2 -type d -name bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pg_bin/initdb" ] || { echo "bench.sh: no PostgreSQL server under /usr/lib/postgresql" >&2; exit 1; }
# The client itself: Debian's /usr/bin/psql is a Perl wrapper that picks a
# version first, which costs more than the sign-on.
psql=$pg_bin/psql
[ -x "$psql" ] || { echo "bench.sh: no $psql" >&2; exit 1; }
as_root=0
if [ "$(id -u)" -eq 0 ]; then
  as_root=1
  id postgres >/dev/null 2>&1 || { echo "bench.sh: as root, the server needs the user postgres" >&2; exit 1; }
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/raw" "$out/results.md" "$out/update-vs-size.png" "$out/burst-latency.png"
raw=$out/raw
mkdir -p "$raw"
# The pair runner's own tests, before any figure rests on it.
"$pairs_test" >"$raw/pairs-test.log" 2>&1 || {
  cat "$raw/pairs-test.log" >&2
  echo "bench.sh: the tests of cawv-pairs failed" >&2
  exit 1
}

work=
pg_dir=
pg_started=0
as_pg() {
  if [ "$as_root" -eq 1 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}
cleanup() {
  local rc=$?
  set +e
  if [ "$pg_started" -eq 1 ]; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" stop -m fast -w -t 30 >/dev/null 2>&1 ||
      as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" stop -m immediate -w -t 30 >/dev/null 2>&1
  fi
  [ -n "$pg_dir" ] && rm -rf "$pg_dir"
  if [ -n "$work" ] && [ "$keep" -eq 0 ]; then rm -rf "$work"; fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

work=$(mktemp -d "$out/work.XXXXXX")
export CAWVAPI_HOME=$work/home
mkdir -p "$CAWVAPI_HOME"
# A TMP of the caller's would collect the log files of the /log runs.
unset TMP

# ---------------------------------------------------------------- machine
disk_of() {
  local dev fstype size rotational=unknown name
  read -r dev fstype size < <(df -PT "$1" | awk 'NR == 2 {print $1, $2, $3}')
  name=$(basename "$(readlink -f "$dev" 2>/dev/null || echo "$dev")")
  [ -r "/sys/class/block/$name/queue/rotational" ] &&
    rotational=$(sed 's/0/no/; s/1/yes/' "/sys/class/block/$name/queue/rotational")
  echo "$dev, $fstype, $((size / 1024 / 1024)) GiB, rotational: $rotational"
}
machine_cores=$(nproc)
machine_cpu=$(grep -m 1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
machine_memory=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
machine_kernel="$(uname -sr)"
machine_disk=$(disk_of "$work")
machine_load=$(cut -d' ' -f1-3 /proc/loadavg)
started_at=$(date -u '+%Y-%m-%d %H:%M UTC')
if commit=$(git rev-parse --short HEAD 2>/dev/null); then
  git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
else
  commit=unknown
fi
versions="sqlite3 $(sqlite3 --version | cut -d' ' -f1), $("$pg_bin/postgres" --version | sed 's/.*) //;s/^/PostgreSQL /'), $(hyperfine --version)"

# ----------------------------------------------------------------- data
if [ "$quick" -eq 1 ]; then
  sizes=(1000 100000)
else
  sizes=(1000 100000 1000000)
fi
label_of() {
  case $1 in
    1000) echo 1k ;;
    100000) echo 100k ;;
    1000000) echo 1m ;;
  esac
}
display_of() { label_of "$1" | sed 's/m$/M/'; }
host_of() { printf 'host%07d' "$1"; }
# The updated object sits at 40% of the Host names, so no size favours it.
target_of() { host_of $(($1 * 2 / 5)); }
password=benchpw  # lower case: Wrenfold sends passwords in lower case
cheap=(--ops 1 --memory-mib 1)

say "data: ${sizes[*]} objects"
for n in "${sizes[@]}"; do
  # 80% Host, then Service, Router and Disk; severities and status numbers
  # vary so that no column holds one value only.
  awk -v n="$n" 'BEGIN {
    print "class,name,severity,status_no"
    hosts = int(n * 0.8); services = int(n * 0.1); routers = int(n * 0.05)
    disks = n - hosts - services - routers
    for (i = 1; i <= hosts; i++) printf "Host,host%07d,%d,%d\n", i, i % 7, (i % 2 ? 3 : 4)
    for (i = 1; i <= services; i++) printf "Service,svc%07d,0,3\n", i
    for (i = 1; i <= routers; i++) printf "Router,rtr%07d,%d,3\n", i, i % 3
    for (i = 1; i <= disks; i++) printf "Disk,disk%07d,0,%d\n", i, (i % 5 ? 3 : 0)
  }' >"$work/objects-$(label_of "$n").csv"
done

# A repository with its user and status texts but no objects yet.
cat >"$work/new-repository.sh" <<'EOF'
# new-repository.sh ADMIN NAME PASSWORD [create options...]
set -euo pipefail
admin=$1 name=$2 password=$3
shift 3
rm -f "$CAWVAPI_HOME/$name.db" "$CAWVAPI_HOME/$name.db-wal" "$CAWVAPI_HOME/$name.db-shm"
"$admin" create "$name" "$@" >/dev/null
printf '%s\n' "$password" | "$admin" user add "$name" bench --password-stdin >/dev/null
"$admin" status add "$name" Unknown 0 >/dev/null
"$admin" status add "$name" Running 3 >/dev/null
"$admin" status add "$name" Stopped 4 >/dev/null
EOF

import_runs() {
  case $1 in
    1000) echo 10 ;;
    100000) echo 5 ;;
    *) echo 3 ;;
  esac
}

say "repositories: cheapest hash cost (bulk import timed), then default cost"
# A local repository's layout version and schema, to compare.
layout_of() {
  sqlite3 -batch -bail "$1" 'PRAGMA user_version; SELECT type, name, sql FROM sqlite_schema ORDER BY 2;'
}
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  # The last timed import leaves the repository for the benchmarks.
  hyperfine -N --style basic --time-unit millisecond --warmup 0 --runs "$(import_runs "$n")" \
    --prepare "bash $(printf '%q' "$work/new-repository.sh") $(printf '%q ' "$admin" "cheap-$l" "$password" "${cheap[@]}")" \
    --export-json "$raw/import-$l.json" --export-markdown "$raw/import-$l.md" \
    --export-csv "$raw/import-$l.csv" \
    -n "import-$l" "$(printf '%q ' "$admin" object import "cheap-$l" "$work/objects-$l.csv" --format csv --create-classes)"
  bash "$work/new-repository.sh" "$admin" "dflt-$l" "$password"
  "$admin" object import "dflt-$l" "$work/objects-$l.csv" --format csv --create-classes >/dev/null
  for repo in "cheap-$l" "dflt-$l"; do
    sqlite3 -batch -bail "$CAWVAPI_HOME/$repo.db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
    got=$(sqlite3 -batch "$CAWVAPI_HOME/$repo.db" 'SELECT count(*) FROM objects;')
    [ "$got" -eq "$n" ] || { echo "bench.sh: $repo holds $got objects, not $n" >&2; exit 1; }
  done
  # The sqlite3 CLI works on a copy, so that its history rows stay apart.
  cp "$CAWVAPI_HOME/cheap-$l.db" "$work/sqlite-$l.db"
  # So it has the store's layout and layout version; checked all the same,
  # since every ratio against it rests on that.
  layout_of "$CAWVAPI_HOME/cheap-$l.db" >"$raw/layout-store-$l.txt"
  layout_of "$work/sqlite-$l.db" >"$raw/layout-sqlite-$l.txt"
  if ! grep -q history_by_time "$raw/layout-store-$l.txt" ||
    ! diff -u "$raw/layout-store-$l.txt" "$raw/layout-sqlite-$l.txt" >&2; then
    echo "bench.sh: the sqlite3 CLI's copy of cheap-$l lacks the store's layout" >&2
    exit 1
  fi
done

# --------------------------------------------------------------- PostgreSQL
say "a throwaway PostgreSQL cluster on 127.0.0.1"
pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/cawv-bench-pg.XXXXXX")
[ "$as_root" -eq 1 ] && chown postgres: "$pg_dir"
# The client's files belong to whoever runs this script.
mkdir -m 0700 "$pg_dir/client"
random_password() { head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
pg_admin_password=$(random_password)
pg_bench_password=$(random_password)
# shellcheck disable=SC2016 # $1 is the inner shell's
as_pg sh -c 'umask 077 && cat >"$1"' sh "$pg_dir/initdb-password" <<<"$pg_admin_password"
as_pg "$pg_bin/initdb" -D "$pg_dir/data" -U cawv_admin --pwfile="$pg_dir/initdb-password" \
  --auth=scram-sha-256 -E UTF8 --locale=C >"$raw/pg-initdb.log" 2>&1
rm -f "$pg_dir/initdb-password"
as_pg mkdir -m 0700 "$pg_dir/socket"
# shellcheck disable=SC2016
as_pg sh -c 'cat >>"$1"' sh "$pg_dir/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$pg_dir/socket'
password_encryption = 'scram-sha-256'
# A burst of 256 tools on the server repository needs as many connections.
max_connections = 300
EOF
# shellcheck disable=SC2016
as_pg sh -c 'cat >"$1"' sh "$pg_dir/data/pg_hba.conf" <<'EOF'
local all all scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
EOF
for _ in 1 2 3 4 5; do
  pg_port=$("$free_port")
  # Whoever took the port in the meantime makes the start fail: try another.
  if as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
    -o "-p $pg_port" start >/dev/null; then
    pg_started=1
    break
  fi
  as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" status >/dev/null 2>&1 && pg_started=1 && break
done
[ "$pg_started" -eq 1 ] || {
  echo "bench.sh: the PostgreSQL server did not start" >&2
  cat "$pg_dir/server.log" >&2 || true
  exit 1
}
export PGPASSFILE=$pg_dir/client/pgpass
(umask 077 && printf '127.0.0.1:%s:*:cawv_admin:%s\n127.0.0.1:%s:*:bench:%s\n' \
  "$pg_port" "$pg_admin_password" "$pg_port" "$pg_bench_password" >"$PGPASSFILE")
export PGHOST=127.0.0.1 PGPORT=$pg_port PGSSLMODE=disable PGGSSENCMODE=disable
export PGCONNECT_TIMEOUT=10 PGAPPNAME=cawv-bench
unset PGPASSWORD PGSERVICE PGDATABASE PGUSER PGOPTIONS
psql_admin() { "$psql" -X -q -w -v ON_ERROR_STOP=1 -U cawv_admin -d postgres; }
psql_bench() { "$psql" -X -q -w -v ON_ERROR_STOP=1 -U bench "$@"; }
{
  echo "SET password_encryption = 'scram-sha-256';"
  echo "CREATE ROLE bench LOGIN PASSWORD '$pg_bench_password';"
} | psql_admin >/dev/null
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  echo "CREATE DATABASE cawv_$l OWNER bench;" | psql_admin >/dev/null
  psql_bench -d "cawv_$l" -f "$root/bench/postgres-schema.sql" >/dev/null
  db=$CAWVAPI_HOME/cheap-$l.db
  for table in "classes:id, name" "status_texts:text, number" \
    "objects:id, class_id, name, severity, status_no, updated_by, updated_at"; do
    name=${table%%:*}
    columns=${table#*:}
    sqlite3 -batch -bail -csv "$db" "SELECT $columns FROM $name ORDER BY 1;" |
      psql_bench -d "cawv_$l" -c "\\copy $name ($columns) FROM STDIN WITH (FORMAT csv, FORCE_NOT_NULL ($columns))" >/dev/null
  done
  psql_bench -d "cawv_$l" -c "ANALYZE classes, objects, status_texts, history;" >/dev/null
  got=$(psql_bench -d "cawv_$l" -At -c "SELECT count(*) FROM objects;")
  [ "$got" -eq "$n" ] || { echo "bench.sh: cawv_$l holds $got objects, not $n" >&2; exit 1; }
done

say "server repositories srv-SIZE on the same cluster (import timed once)"
declare -A fig
# Roles belong to the whole cluster: each repository's user has its own name.
server_user_of() { echo "sbench_$1"; }
# cawvadmin signs on as the cluster's superuser, its password from PGPASSFILE.
admin_pg() { PGUSER=cawv_admin "$admin" "$@"; }
psql_srv() {  # SIZE-LABEL: psql as the admin on that repository's database
  "$psql" -X -q -w -v ON_ERROR_STOP=1 -U cawv_admin -d "srv_$1" "${@:2}"
}
now_ns() { date +%s%N; }
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  echo "CREATE DATABASE srv_$l;" | psql_admin >/dev/null
  # The throwaway cluster has no TLS: plain TCP on the loopback, asked for
  # as such (create warns of it on standard error).
  admin_pg create "srv-$l" --insecure-transport \
    --server "host=127.0.0.1 port=$pg_port dbname=srv_$l sslmode=disable channel_binding=disable" \
    >/dev/null
  printf '%s\n' "$password" |
    admin_pg user add "srv-$l" "$(server_user_of "$l")" --password-stdin >/dev/null
  admin_pg status add "srv-$l" Unknown 0 >/dev/null
  admin_pg status add "srv-$l" Running 3 >/dev/null
  admin_pg status add "srv-$l" Stopped 4 >/dev/null
  sync
  started=$(now_ns)
  admin_pg object import "srv-$l" "$work/objects-$l.csv" --format csv --create-classes >/dev/null
  ended=$(now_ns)
  fig[srv_import_$l]=$(awk -v a="$started" -v b="$ended" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
  echo "srv-$l: import ${fig[srv_import_$l]} s"
  # As the psql side's tables, so that both planners know the sizes.
  psql_srv "$l" -c "ANALYZE cawv.classes, cawv.objects, cawv.status_texts, cawv.history;" >/dev/null
  got=$(psql_srv "$l" -At -c "SELECT count(*) FROM cawv.objects;")
  [ "$got" -eq "$n" ] || { echo "bench.sh: srv-$l holds $got objects, not $n" >&2; exit 1; }
done

# The psql side works on the layout of a server repository: the same
# tables, columns, constraints and indexes, the schema's name aside.
layout_sql() {  # SCHEMA
  cat <<EOF
SELECT table_name, column_name, data_type, is_nullable,
       coalesce(replace(column_default, '$1.', ''), '')
  FROM information_schema.columns WHERE table_schema = '$1' ORDER BY 1, 2;
SELECT conrelid::regclass::text, conname, replace(pg_get_constraintdef(oid), '$1.', '')
  FROM pg_constraint WHERE connamespace = '$1'::regnamespace ORDER BY 1, 2;
SELECT tablename, indexname, replace(indexdef, ' $1.', ' ')
  FROM pg_indexes WHERE schemaname = '$1' ORDER BY 1, 2;
EOF
}
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  layout_sql public | psql_bench -d "cawv_$l" -At -F ' | ' >"$raw/layout-psql-$l.txt"
  layout_sql cawv | psql_srv "$l" -At -F ' | ' | sed 's/^cawv\.//' >"$raw/layout-server-$l.txt"
  grep -q '^history | severity_before |' "$raw/layout-server-$l.txt" || {
    echo "bench.sh: the layout of srv-$l was not read" >&2
    exit 1
  }
  diff -u "$raw/layout-server-$l.txt" "$raw/layout-psql-$l.txt" >&2 || {
    echo "bench.sh: bench/postgres-schema.sql differs from a server repository's layout (above)" >&2
    exit 1
  }
done

# ------------------------------------------------------------ measurements
# One hyperfine run: NAME, then pairs of command name and argument list
# (one string, quoted for hyperfine's own splitting).
measure() {
  local name=$1
  shift
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    shift 2
  done
  # Writes still queued from the setup would otherwise slow the commits timed next.
  sync
  hyperfine -N --style basic --time-unit millisecond --warmup 5 --runs "$runs" "${extra[@]}" \
    --export-json "$raw/$name.json" --export-markdown "$raw/$name.md" --export-csv "$raw/$name.csv" \
    "${args[@]}"
}
extra=()
q() { printf '%q ' "$@"; }
# One comparison as interleaved pairs: NAME, then cawv-pairs' options and
# "-- A... --vs B...". Its times and summary: raw/pairs-NAME.tsv and .txt.
compare() {
  local name=$1
  shift
  sync
  "$pairs" --runs "$runs" --warmup 5 --out "$raw/pairs-$name" "$@" >/dev/null
  printf 'pairs %s: %s / %s ms, ratio %s\n' "$name" "$(pair_value "$name" a_ms)" \
    "$(pair_value "$name" b_ms)" "$(pair_value "$name" ratio)"
}
pair_value() { sed -n "s/^$2=//p" "$raw/pairs-$1.txt"; }
# Median in milliseconds of command NAME in the CSV of a measurement.
median() {
  awk -F, -v name="$2" '$1 == name {printf "%.2f", $4 * 1000; found = 1} END {exit !found}' \
    "$raw/$1.csv"
}

# The library's own order: the history row with the values before the
# change, then the change.
update_sql() {  # FILE OBJECT BEGIN-STATEMENTS NOW-EXPRESSION
  cat >"$1" <<EOF
$3;
INSERT INTO history (object_id, updated_at, updated_by, severity, status_no,
                     severity_before, status_before)
  SELECT id, $4, 'bench', 5, (SELECT number FROM status_texts WHERE text = 'Running'),
         severity, status_no FROM objects
  WHERE class_id = (SELECT id FROM classes WHERE name = 'Host') AND name = '$2';
UPDATE objects SET severity = 5,
  status_no = (SELECT number FROM status_texts WHERE text = 'Running'),
  updated_by = 'bench', updated_at = $4
  WHERE class_id = (SELECT id FROM classes WHERE name = 'Host') AND name = '$2';
COMMIT;
EOF
}

for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  obj=$(target_of "$n")
  # What the library sets up on every connection, then the same transaction.
  update_sql "$work/sqlite-update-$l.sql" "$obj" \
    "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; BEGIN IMMEDIATE" \
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"
  update_sql "$work/pg-update-$l.sql" "$obj" "BEGIN" \
    "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
  say "one update, $l objects: Calvorn2 (default and cheapest hash cost), sqlite3 CLI, psql"
  measure "update-$l" \
    "calvorn2-server-$l" "$(q "$calvorn" "srv-$l" Host "$(server_user_of "$l")" "$password" "$obj" 5 Running)" \
    "calvorn2-default-$l" "$(q "$calvorn" "dflt-$l" Host bench "$password" "$obj" 5 Running)" \
    "calvorn2-cheapest-$l" "$(q "$calvorn" "cheap-$l" Host bench "$password" "$obj" 5 Running)" \
    "sqlite3-$l" "$(q sqlite3 -batch -bail -init /dev/null "$work/sqlite-$l.db" ".read $work/sqlite-update-$l.sql")" \
    "psql-$l" "$(q "$psql" -X -q -w -v ON_ERROR_STOP=1 -U bench -d "cawv_$l" -f "$work/pg-update-$l.sql")"
  fig[c_default_$l]=$(median "update-$l" "calvorn2-default-$l")
  fig[c_cheap_$l]=$(median "update-$l" "calvorn2-cheapest-$l")
  fig[sqlite_$l]=$(median "update-$l" "sqlite3-$l")
  fig[psql_$l]=$(median "update-$l" "psql-$l")
  fig[c_server_$l]=$(median "update-$l" "calvorn2-server-$l")
  calvorn_cheap=("$calvorn" "cheap-$l" Host bench "$password" "$obj" 5 Running)
  calvorn_dflt=("$calvorn" "dflt-$l" Host bench "$password" "$obj" 5 Running)
  calvorn_server=("$calvorn" "srv-$l" Host "$(server_user_of "$l")" "$password" "$obj" 5 Running)
  sqlite_update=(sqlite3 -batch -bail -init /dev/null "$work/sqlite-$l.db" ".read $work/sqlite-update-$l.sql")
  psql_update=("$psql" -X -q -w -v ON_ERROR_STOP=1 -U bench -d "cawv_$l" -f "$work/pg-update-$l.sql")
  compare "cheap-sqlite-$l" -- "${calvorn_cheap[@]}" --vs "${sqlite_update[@]}"
  compare "default-sqlite-$l" -- "${calvorn_dflt[@]}" --vs "${sqlite_update[@]}"
  compare "default-cheap-$l" -- "${calvorn_dflt[@]}" --vs "${calvorn_cheap[@]}"
  compare "default-psql-$l" -- "${calvorn_dflt[@]}" --vs "${psql_update[@]}"
  compare "cheap-psql-$l" -- "${calvorn_cheap[@]}" --vs "${psql_update[@]}"
  compare "server-psql-$l" -- "${calvorn_server[@]}" --vs "${psql_update[@]}"
  # Every tool really wrote: its history holds the object's rows, with the
  # values before each change, as the store writes them.
  written="SELECT count(*) FROM history WHERE severity = 5 AND status_no = 3
    AND severity_before IS NOT NULL AND status_before IS NOT NULL;"
  for check in "$CAWVAPI_HOME/cheap-$l.db" "$CAWVAPI_HOME/dflt-$l.db" "$work/sqlite-$l.db"; do
    rows=$(sqlite3 -batch "$check" "$written")
    [ "$rows" -ge "$runs" ] || { echo "bench.sh: $check has only $rows history rows" >&2; exit 1; }
  done
  rows=$(psql_bench -d "cawv_$l" -At -c "$written")
  [ "$rows" -ge "$runs" ] || { echo "bench.sh: cawv_$l has only $rows history rows" >&2; exit 1; }
  rows=$(psql_srv "$l" -At -c "${written/history/cawv.history}")
  [ "$rows" -ge "$runs" ] || { echo "bench.sh: srv-$l has only $rows history rows" >&2; exit 1; }
done

say "one check of the stored password hash alone (cheapest and default cost)"
for cost in cheap dflt; do
  stored=$(sqlite3 -batch "$CAWVAPI_HOME/$cost-1k.db" "SELECT password_hash FROM users WHERE user_id = 'bench';")
  fig[hash_$cost]=$("$hash_time" "$stored" "$password" "$runs")
  echo "$cost: ${fig[hash_$cost]} ms"
done

say "one update against the repository's size (cheapest hash cost), side by side"
size_args=()
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  size_args+=("calvorn2-$l" "$(q "$calvorn" "cheap-$l" Host bench "$password" "$(target_of "$n")" 5 Running)")
done
measure update-by-size "${size_args[@]}"
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  fig[size_$l]=$(median update-by-size "calvorn2-$l")
done
for n in "${sizes[@]}"; do
  [ "$n" -eq 1000 ] && continue
  l=$(label_of "$n")
  compare "size-$l-1k" -- "$calvorn" "cheap-$l" Host bench "$password" "$(target_of "$n")" 5 Running \
    --vs "$calvorn" cheap-1k Host bench "$password" "$(target_of 1000)" 5 Running
done

say "one update through the server against the repository's size, side by side"
size_args=()
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  size_args+=("calvorn2-server-$l"
    "$(q "$calvorn" "srv-$l" Host "$(server_user_of "$l")" "$password" "$(target_of "$n")" 5 Running)")
done
measure update-by-size-server "${size_args[@]}"
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  fig[srv_size_$l]=$(median update-by-size-server "calvorn2-server-$l")
done
for n in "${sizes[@]}"; do
  [ "$n" -eq 1000 ] && continue
  l=$(label_of "$n")
  compare "server-size-$l-1k" -- \
    "$calvorn" "srv-$l" Host "$(server_user_of "$l")" "$password" "$(target_of "$n")" 5 Running \
    --vs "$calvorn" srv-1k Host "$(server_user_of 1k)" "$password" "$(target_of 1000)" 5 Running
done

say "sign-on: Wrenfold (default and cheapest hash cost) vs psql with SCRAM-SHA-256 and SELECT 1"
measure sign-on \
  wrenfold-default "$(q "$wrenfold" dflt-1k bench "$password")" \
  wrenfold-cheapest "$(q "$wrenfold" cheap-1k bench "$password")" \
  wrenfold-server "$(q "$wrenfold" srv-1k "$(server_user_of 1k)" "$password")" \
  psql-select-1 "$(q "$psql" -X -q -w -U bench -d cawv_1k -c 'SELECT 1')"
fig[w_default]=$(median sign-on wrenfold-default)
fig[w_cheap]=$(median sign-on wrenfold-cheapest)
fig[w_server]=$(median sign-on wrenfold-server)
fig[psql_signon]=$(median sign-on psql-select-1)
psql_select_1=("$psql" -X -q -w -U bench -d cawv_1k -c 'SELECT 1')
compare sign-on-default -- "$wrenfold" dflt-1k bench "$password" --vs "${psql_select_1[@]}"
compare sign-on-cheap -- "$wrenfold" cheap-1k bench "$password" --vs "${psql_select_1[@]}"
compare sign-on-server -- "$wrenfold" srv-1k "$(server_user_of 1k)" "$password" --vs "${psql_select_1[@]}"

say "process start alone: Calvorn2 with no arguments (usage, exit 1) vs sqlite3 -version"
extra=(--ignore-failure)
measure start calvorn2-usage "$(q "$calvorn")" sqlite3-version "$(q sqlite3 -version)"
extra=()
fig[start_calvorn]=$(median start calvorn2-usage)
fig[start_sqlite]=$(median start sqlite3-version)
compare start --ignore-failure -- "$calvorn" --vs sqlite3 -version

say "/log with 10,000 CalvornLog files in TMP vs none"
log_none=$work/log-none
log_full=$work/log-10k
mkdir -m 0700 "$log_none" "$log_full"
(cd "$log_full" && seq 2 10001 | sed 's/^/CalvornLog/' | xargs touch)
# The target is against a run of the default hash cost, the run a user has;
# the cheapest cost shows the same reading of the directory against less.
for cost in dflt cheap; do
  log_cmd=$(q "$calvorn" "$cost-1k" Host bench "$password" "$(target_of 1000)" 5 Running /log)
  # Each run makes the first free number; removing it again keeps the count.
  extra=(--prepare "$(q rm -f "$log_none/CalvornLog2")")
  TMP=$log_none measure "log-none-$cost" "log-none-$cost" "$log_cmd"
  extra=(--prepare "$(q rm -f "$log_full/CalvornLog10002")")
  TMP=$log_full measure "log-10k-$cost" "log-10k-$cost" "$log_cmd"
  extra=()
  [ -s "$log_none/CalvornLog2" ] || { echo "bench.sh: /log made no CalvornLog2" >&2; exit 1; }
  [ -s "$log_full/CalvornLog10002" ] || { echo "bench.sh: /log made no CalvornLog10002" >&2; exit 1; }
  fig[log_none_$cost]=$(median "log-none-$cost" "log-none-$cost")
  fig[log_10k_$cost]=$(median "log-10k-$cost" "log-10k-$cost")
  compare "log-$cost" --prepare-a "$(q rm -f "$log_full/CalvornLog10002")" \
    --prepare-b "$(q rm -f "$log_none/CalvornLog2")" \
    -- "TMP=$log_full" "$calvorn" "$cost-1k" Host bench "$password" "$(target_of 1000)" 5 Running /log \
    --vs "TMP=$log_none" "$calvorn" "$cost-1k" Host bench "$password" "$(target_of 1000)" 5 Running /log
  if [ ! -s "$log_none/CalvornLog2" ] || [ ! -s "$log_full/CalvornLog10002" ] ||
    [ -e "$log_full/CalvornLog10003" ] || [ -e "$log_none/CalvornLog3" ]; then
    echo "bench.sh: the /log pairs did not each make the one file expected" >&2
    exit 1
  fi
done

say "peak memory (max RSS): Calvorn2 vs the sqlite3 CLI, 100k objects"
peak_rss() {  # NAME COMMAND... : the median of 5 runs, in KiB
  local name=$1 i
  shift
  for i in 1 2 3 4 5; do
    "$gnu_time" -f %M -o "$raw/rss-$name.$i" "$@" >/dev/null 2>&1
  done
  cat "$raw/rss-$name".? | sort -n | sed -n 3p
}
rss_obj=$(target_of 100000)
fig[rss_cheap]=$(peak_rss calvorn2-cheapest "$calvorn" cheap-100k Host bench "$password" "$rss_obj" 5 Running)
fig[rss_default]=$(peak_rss calvorn2-default "$calvorn" dflt-100k Host bench "$password" "$rss_obj" 5 Running)
fig[rss_sqlite]=$(peak_rss sqlite3 sqlite3 -batch -bail -init /dev/null "$work/sqlite-100k.db" \
  ".read $work/sqlite-update-100k.sql")
fig[rss_server]=$(peak_rss calvorn2-server "$calvorn" srv-100k Host "$(server_user_of 100k)" \
  "$password" "$rss_obj" 5 Running)
fig[rss_psql]=$(peak_rss psql "$psql" -X -q -w -v ON_ERROR_STOP=1 -U bench -d cawv_100k \
  -f "$work/pg-update-100k.sql")

# ------------------------------------------------------------------ bursts
# The local bursts run on cheap-100k, the server ones on srv-100k; both are
# checked afterwards, the local one with the sqlite3 CLI, the server one with
# psql as the admin (its tables are in the schema cawv).
burst_kind=local
burst_repo="cheap-100k"
burst_user=bench
burst_db=$CAWVAPI_HOME/$burst_repo.db
busy_text="rc1 = 29"  # statustool's trace line of a busy update
burst_on() {  # local|server
  burst_kind=$1
  if [ "$1" = server ]; then
    burst_repo=srv-100k burst_user=$(server_user_of 100k)
  else
    burst_repo=cheap-100k burst_user=bench
  fi
}
burst_commands() {  # FILE FIRST_HOST COUNT SAME(0|1)
  local i obj
  : >"$1"
  for ((i = 0; i < $3; i++)); do
    if [ "$4" -eq 1 ]; then obj=$(host_of "$2"); else obj=$(host_of $(($2 + i))); fi
    # Each run writes its own severity, so a lost one shows in the history.
    printf '%s\t' "$calvorn" "$burst_repo" Host "$burst_user" "$password" "$obj" $((100 + i)) Running >>"$1"
    printf '/debug\n' >>"$1"
  done
}
# SQL on the repository of the current kind: the sqlite3 CLI or psql.
burst_sql() {
  if [ "$burst_kind" = server ]; then
    psql_srv 100k -At -F ' '
  else
    sqlite3 -batch -bail -separator ' ' "$burst_db"
  fi
}
# Checks the repository after a burst: prints "found gained lost right objects".
burst_check() {  # COMMANDS_FILE HISTORY_ID_BEFORE
  local t='' greatest=max
  [ "$burst_kind" = server ] && t=cawv. greatest=greatest
  {
    echo "CREATE TEMP TABLE expected (name TEXT, severity INTEGER);"
    awk -F'\t' '{printf "INSERT INTO expected VALUES (%c%s%c, %d);\n", 39, $6, 39, $7}' "$1"
    cat <<EOF
CREATE TEMP TABLE target AS
  SELECT e.name, e.severity, o.id AS object_id FROM expected e
  JOIN ${t}objects o ON o.name = e.name AND o.class_id = (SELECT id FROM ${t}classes WHERE name = 'Host');
SELECT
  (SELECT count(*) FROM target),
  (SELECT count(*) FROM ${t}history WHERE id > $2),
  (SELECT coalesce(sum($greatest(0, $rounds - (SELECT count(*) FROM ${t}history h
     WHERE h.id > $2 AND h.object_id = t.object_id AND h.severity = t.severity))), 0)
   FROM target t),
  (SELECT count(*) FROM (SELECT DISTINCT object_id FROM target) d
     JOIN ${t}objects o ON o.id = d.object_id
     WHERE o.status_no = 3
       AND o.severity IN (SELECT severity FROM target t WHERE t.object_id = d.object_id)
       AND o.severity = (SELECT h.severity FROM ${t}history h WHERE h.object_id = d.object_id
                         ORDER BY h.id DESC LIMIT 1)),
  (SELECT count(DISTINCT object_id) FROM target);
EOF
  } | burst_sql
}
history_top() {
  local t=''
  [ "$burst_kind" = server ] && t=cawv.
  echo "SELECT coalesce(max(id), 0) FROM ${t}history;" | burst_sql
}
summary_value() { sed -n "s/^$2=//p" "$raw/$1/summary.txt"; }
# The same, a time in milliseconds rounded to hundredths.
summary_ms() { awk -v v="$(summary_value "$1" "$2")" 'BEGIN {printf "%.2f", v}'; }
# CPU time in ms of the server's ended backends so far: the postmaster's
# reaped children (user and system).
clock_ticks=$(getconf CLK_TCK)
server_cpu_ms() {
  local pid
  pid=$(head -n 1 "$pg_dir/data/postmaster.pid")
  sed 's/.*) //' "/proc/$pid/stat" | awk -v hz="$clock_ticks" '{printf "%d", ($14 + $15) * 1000 / hz}'
}

declare -A burst_label=([b64]="64 runs on 64 objects" [b256]="256 runs on 256 objects"
  [b64one]="64 runs on one object" [s64]="server: 64 runs on 64 objects"
  [s256]="server: 256 runs on 256 objects")
for b in lone b64 b256 b64one slone s64 s256; do
  case $b in
    s*) burst_on server ;;
    *) burst_on local ;;
  esac
  case $b in
    lone | slone)
      say "a lone Calvorn2 run through the burst driver ($burst_kind repository), 20 times"
      burst_commands "$work/$b.cmd" 3000 1 0
      "$burst" --commands "$work/$b.cmd" --out "$raw/burst-$b" --rounds 20 --count "$busy_text" >/dev/null
      fig[${b}_p50]=$(summary_ms "burst-$b" p50_ms)
      continue ;;
    b64 | s64) burst_commands "$work/$b.cmd" 1 64 0 ;;
    b256 | s256) burst_commands "$work/$b.cmd" 1001 256 0 ;;
    b64one) burst_commands "$work/$b.cmd" 2000 64 1 ;;
  esac
  say "burst: ${burst_label[$b]}, $rounds time(s)"
  before=$(history_top)
  [ "$burst_kind" = server ] && server_before=$(server_cpu_ms)
  "$burst" --commands "$work/$b.cmd" --out "$raw/burst-$b" --rounds "$rounds" --count "$busy_text"
  fig[${b}_server_cpu]=0
  if [ "$burst_kind" = server ]; then
    # The backends of the last runs may still be ending.
    sleep 1
    fig[${b}_server_cpu]=$(($(server_cpu_ms) - server_before))
  fi
  read -r found gained lost right objects < <(burst_check "$work/$b.cmd" "$before")
  n_cmds=$(wc -l <"$work/$b.cmd")
  fig[${b}_runs]=$(summary_value "burst-$b" runs)
  fig[${b}_exit0]=$(summary_value "burst-$b" exit0)
  fig[${b}_exits]=$(summary_value "burst-$b" exits)
  fig[${b}_busy]=$(summary_value "burst-$b" counted_lines)
  fig[${b}_busy_runs]=$(summary_value "burst-$b" runs_with_count)
  fig[${b}_p50]=$(summary_ms "burst-$b" p50_ms)
  fig[${b}_p99]=$(summary_ms "burst-$b" p99_ms)
  fig[${b}_max]=$(summary_ms "burst-$b" max_ms)
  fig[${b}_cpu]=$(summary_value "burst-$b" cpu_total_ms)
  fig[${b}_found]=$found
  fig[${b}_commands]=$n_cmds
  fig[${b}_gained]=$gained
  fig[${b}_expected]=$((n_cmds * rounds))
  fig[${b}_lost]=$lost
  fig[${b}_right]=$right
  fig[${b}_objects]=$objects
  echo "history rows gained $gained of $((n_cmds * rounds)), lost updates $lost," \
    "objects in their last written state $right of $objects"
done

# ------------------------------------------------------------------ report
say "report"
results=$out/results.md
rows=$work/rows.md
: >"$rows"
targets_met=0
targets_missed=0
targets_not_run=0
calc() { awk "BEGIN {printf \"%.2f\", $1}"; }
# A row: figure, value, unit, compared with, its value, target kind, target.
# Target kinds: ratio (value/compared at most the target), below (value
# under the target), none.
row() {
  local figure=$1 value=$2 unit=$3 with=$4 other=$5 kind=$6 target=${7:-} ratio=— met=—
  if [ -n "$other" ] && [ "$other" != — ] && awk "BEGIN {exit !($other != 0)}"; then
    ratio="$(calc "$value / $other")x"
  fi
  case $kind in
    ratio)
      if awk "BEGIN {exit !($other > 0 && $value / $other <= $target)}"; then met=yes; else met="**no**"; fi
      target="≤ ${target}x" ;;
    below)
      if awk "BEGIN {exit !($value < $target)}"; then met=yes; else met="**no**"; fi
      target="< $target $unit" ;;
    *) target=— ;;
  esac
  case $met in yes) targets_met=$((targets_met + 1)) ;; "**no**") targets_missed=$((targets_missed + 1)) ;; esac
  [ "$other" = — ] || other="$other $unit"
  printf '| %s | %s %s | %s | %s | %s | %s | %s |\n' "$figure" "$value" "$unit" "$with" "$other" \
    "$ratio" "$target" "$met" >>"$rows"
}
not_run() {
  targets_not_run=$((targets_not_run + 1))
  printf '| %s | not run (--quick) | %s | — | — | %s | — |\n' "$1" "$2" "$3" >>"$rows"
}
# A row of a comparison run as pairs: figure, compared with, the pairs'
# name, target kind (ratio or none), target, then cawv-pairs --stats
# options (a fixed cost off either side). Value and its value are the
# medians of each side; the ratio is the median of the per-pair ratios,
# then their interquartile range and their least and greatest.
pair_row() {
  local figure=$1 with=$2 name=$3 kind=$4 target=$5 met=— summary
  shift 5
  summary=$("$pairs" --stats "$raw/pairs-$name.tsv" "$@")
  local a b r q1 q3 lo hi
  a=$(sed -n 's/^a_ms=//p' <<<"$summary")
  b=$(sed -n 's/^b_ms=//p' <<<"$summary")
  r=$(sed -n 's/^ratio=//p' <<<"$summary")
  q1=$(sed -n 's/^ratio_q1=//p' <<<"$summary")
  q3=$(sed -n 's/^ratio_q3=//p' <<<"$summary")
  lo=$(sed -n 's/^ratio_min=//p' <<<"$summary")
  hi=$(sed -n 's/^ratio_max=//p' <<<"$summary")
  case $kind in
    ratio)
      if awk "BEGIN {exit !($r <= $target)}"; then met=yes; else met="**no**"; fi
      target="≤ ${target}x" ;;
    *) target=— ;;
  esac
  case $met in yes) targets_met=$((targets_met + 1)) ;; "**no**") targets_missed=$((targets_missed + 1)) ;; esac
  printf '| %s | %s ms | %s | %s ms | %sx (IQR %s–%s; %s–%s) | %s | %s |\n' "$figure" "$(calc "$a")" \
    "$with" "$(calc "$b")" "$(calc "$r")" "$(calc "$q1")" "$(calc "$q3")" "$(calc "$lo")" \
    "$(calc "$hi")" "$target" "$met" >>"$rows"
}
# The hash's share of a run, pair by pair: (default − cheapest) / default.
share_row() {  # SIZE-LABEL DISPLAY
  printf '| update %s: the password hash (default − cheapest cost) | %s ms | Calvorn2, default hash cost | %s ms | %s of it | — | — |\n' \
    "$2" "$(calc "$(pair_value "default-cheap-$1" diff_ms)")" \
    "$(calc "$(pair_value "default-cheap-$1" a_ms)")" \
    "$(calc "$(pair_value "default-cheap-$1" share)")" >>"$rows"
}

for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  pair_row "update $(display_of "$n") beyond the password hash: Calvorn2, cheapest cost, less one hash check" \
    "sqlite3 CLI, same transaction" "cheap-sqlite-$l" ratio 1.2 --a-less "${fig[hash_cheap]}"
done
if [ "$quick" -eq 0 ]; then
  pair_row "update at 1M vs 1k objects: Calvorn2, cheapest hash cost" "the same at 1k objects" \
    size-1m-1k ratio 1.1
else
  not_run "update at 1M vs 1k objects: Calvorn2, cheapest hash cost" "the same at 1k objects" "≤ 1.1x"
fi
burst_row() {  # KEY TARGETED(0|1)
  local b=$1 ok=yes target=— ratio lone=lone
  [ "${b#s}" = "$b" ] || lone=slone
  local value="${fig[${b}_exit0]}/${fig[${b}_runs]} exit 0, ${fig[${b}_lost]} lost, ${fig[${b}_busy]} busy (29), p99 ${fig[${b}_p99]}"
  ratio="$(calc "${fig[${b}_p99]} / ${fig[${lone}_p50]}")x"
  [ "${fig[${b}_exit0]}" = "${fig[${b}_runs]}" ] || ok="**no**"
  [ "${fig[${b}_found]}" = "${fig[${b}_commands]}" ] || ok="**no**"
  [ "${fig[${b}_lost]}" = 0 ] && [ "${fig[${b}_gained]}" = "${fig[${b}_expected]}" ] || ok="**no**"
  [ "${fig[${b}_right]}" = "${fig[${b}_objects]}" ] || ok="**no**"
  [ "${fig[${b}_busy]}" = 0 ] || ok="**no**"
  awk "BEGIN {exit !(${fig[${b}_p99]} <= 3 * ${fig[${lone}_p50]})}" || ok="**no**"
  if [ "$2" -eq 1 ]; then
    target="all exit 0, none lost, no 29, p99 ≤ 3x"
    case $ok in yes) targets_met=$((targets_met + 1)) ;; *) targets_missed=$((targets_missed + 1)) ;; esac
  else
    ok=—
  fi
  printf '| burst: %s | %s ms | a lone run (p50) | %s ms | %s | %s | %s |\n' \
    "${burst_label[$b]}" "$value" "${fig[${lone}_p50]}" "$ratio" "$target" "$ok" >>"$rows"
}
burst_row b64 1
burst_row b256 1
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  pair_row "update $(display_of "$n") through the server: Calvorn2 (SCRAM sign-on, the update)" \
    "psql: SCRAM sign-on + same transaction" "server-psql-$l" ratio 0.8
done
if [ "$quick" -eq 0 ]; then
  pair_row "update at 1M vs 1k objects through the server: Calvorn2" "the same at 1k objects" \
    server-size-1m-1k ratio 1.1
else
  not_run "update at 1M vs 1k objects through the server: Calvorn2" "the same at 1k objects" "≤ 1.1x"
fi
burst_row s64 1
burst_row s256 1
pair_row "/log with 10,000 CalvornLog files in TMP (default hash cost)" "/log with none" log-dflt ratio 1.2
import_s() { awk -F, -v name="import-$1" '$1 == name {printf "%.2f", $4}' "$raw/import-$1.csv"; }
if [ "$quick" -eq 0 ]; then
  row "bulk import of 1M objects (cawvadmin object import)" "$(import_s 1m)" s "—" — below 10
else
  not_run "bulk import of 1M objects (cawvadmin object import)" "—" "< 10 s"
fi
burst_row b64one 0
pair_row "/log with 10,000 CalvornLog files in TMP (cheapest hash cost)" "/log with none" log-cheap none ""
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  pair_row "update $(display_of "$n"): Calvorn2, cheapest hash cost" "sqlite3 CLI, same transaction" \
    "cheap-sqlite-$l" none ""
done
row "one check of the password hash, cheapest cost (1 pass, 1 MiB)" "${fig[hash_cheap]}" ms \
  "—" — none
row "one check of the password hash, default cost (2 passes, 19 MiB)" "${fig[hash_dflt]}" ms \
  "—" — none
pair_row "process start: Calvorn2 with no arguments (usage)" "sqlite3 -version" start none ""
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  pair_row "update $(display_of "$n") less the process start: Calvorn2, cheapest hash cost" \
    "the same of the sqlite3 CLI" "cheap-sqlite-$l" none "" \
    --a-less "$(pair_value start a_ms)" --b-less "$(pair_value start b_ms)"
done
pair_row "update at 100k vs 1k objects: Calvorn2, cheapest hash cost" "the same at 1k objects" \
  size-100k-1k none ""
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  pair_row "update $(display_of "$n"): Calvorn2, default hash cost" "sqlite3 CLI, same transaction" \
    "default-sqlite-$l" none ""
  pair_row "update $(display_of "$n"): Calvorn2, default hash cost" "Calvorn2, cheapest hash cost" \
    "default-cheap-$l" none ""
  share_row "$l" "$(display_of "$n")"
  pair_row "update $(display_of "$n"): Calvorn2, default hash cost" \
    "psql: SCRAM sign-on + same transaction" "default-psql-$l" none ""
  pair_row "update $(display_of "$n"): Calvorn2, cheapest hash cost" \
    "psql: SCRAM sign-on + same transaction" "cheap-psql-$l" none ""
done
pair_row "sign-on: Wrenfold, default hash cost" "psql: SCRAM sign-on + SELECT 1" sign-on-default none ""
pair_row "sign-on: Wrenfold, cheapest hash cost" "psql: SCRAM sign-on + SELECT 1" sign-on-cheap none ""
row "peak memory: Calvorn2, cheapest hash cost" "${fig[rss_cheap]}" KiB "sqlite3 CLI, same transaction" \
  "${fig[rss_sqlite]}" none
row "peak memory: Calvorn2, default hash cost" "${fig[rss_default]}" KiB "sqlite3 CLI, same transaction" \
  "${fig[rss_sqlite]}" none
row "peak memory: Calvorn2, cheapest hash cost" "${fig[rss_cheap]}" KiB "psql client, same transaction" \
  "${fig[rss_psql]}" none
for n in "${sizes[@]}"; do
  [ "$n" -eq 1000000 ] && continue
  row "bulk import of $(label_of "$n") objects" "$(import_s "$(label_of "$n")")" s "—" — none
done
pair_row "update at 100k vs 1k objects through the server: Calvorn2" "the same at 1k objects" \
  server-size-100k-1k none ""
pair_row "sign-on through the server: Wrenfold" "psql: SCRAM sign-on + SELECT 1" sign-on-server none ""
row "peak memory: Calvorn2 through the server" "${fig[rss_server]}" KiB "psql client, same transaction" \
  "${fig[rss_psql]}" none
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  row "import of $(display_of "$n") objects into the server (once; a row at a time, one transaction)" \
    "${fig[srv_import_$l]}" s "the same into a local repository (separate runs)" "$(import_s "$l")" none
done

# Plot data.
{
  echo "# objects calvorn2_default calvorn2_cheapest sqlite3 psql calvorn2_server (median ms)"
  for n in "${sizes[@]}"; do
    l=$(label_of "$n")
    echo "$n ${fig[c_default_$l]} ${fig[c_cheap_$l]} ${fig[sqlite_$l]} ${fig[psql_$l]} ${fig[c_server_$l]}"
  done
} >"$raw/update-vs-size.dat"
for b in b64 b256 b64one lone s64 s256 slone; do
  awk -F'\t' 'NR > 1 {print $4}' "$raw/burst-$b/runs.tsv" | sort -g |
    awk '{v[NR] = $1} END {for (i = 1; i <= NR; i++) print v[i], i / NR}' >"$raw/latency-$b.dat"
done
gnuplot -e "datafile='$raw/update-vs-size.dat'; outfile='$out/update-vs-size.png'" \
  "$root/bench/update-vs-size.gp"
gnuplot -e "dir='$raw'; outfile='$out/burst-latency.png'; lone=${fig[lone_p50]}; slone=${fig[slone_p50]}" \
  "$root/bench/burst-latency.gp"

{
  echo "# Benchmark results"
  echo
  echo "Run of \`scripts/bench.sh$([ "$quick" -eq 1 ] && echo " --quick")\` started $started_at" \
    "on commit $commit. Every comparison ran as $runs interleaved pairs (A, B, A, B …)" \
    "after 5 warm-up pairs: value and its value are the medians of each side, the ratio is" \
    "the median of the $runs per-pair ratios, then their interquartile range and their" \
    "least and greatest. hyperfine's tables below give the absolute times ($runs runs per" \
    "command after 5 warm-ups; local imports: 10, 5, 3 runs by size, server imports once)." \
    "Every burst ran $rounds time(s)."
  echo
  echo "| machine | |"
  echo "|---|---|"
  echo "| cores (nproc) | $machine_cores |"
  echo "| CPU | $machine_cpu |"
  echo "| memory | $machine_memory |"
  echo "| kernel | $machine_kernel |"
  echo "| disk of the repositories | $machine_disk |"
  echo "| load average at the start | $machine_load |"
  echo "| tools | $versions |"
  echo
  echo "Targets: $targets_met met, $targets_missed missed, $targets_not_run not run."
  echo
  echo "| figure | value | compared with | its value | ratio | target | met |"
  echo "|---|---|---|---|---|---|---|"
  cat "$rows"
  echo
  echo "## Interleaved pairs"
  echo
  echo "Every pair run, raw/pairs-NAME.tsv (the times) and .txt (this summary)."
  echo
  echo "| pairs | runs | A (median) | B (median) | A / B (median) | IQR | least – greatest |"
  echo "|---|---|---|---|---|---|---|"
  for f in "$raw"/pairs-*.txt; do
    name=$(basename "$f" .txt)
    name=${name#pairs-}
    printf '| %s | %s | %s ms | %s ms | %sx | %s–%s | %s–%s |\n' "$name" \
      "$(pair_value "$name" pairs)" "$(calc "$(pair_value "$name" a_ms)")" \
      "$(calc "$(pair_value "$name" b_ms)")" "$(calc "$(pair_value "$name" ratio)")" \
      "$(calc "$(pair_value "$name" ratio_q1)")" "$(calc "$(pair_value "$name" ratio_q3)")" \
      "$(calc "$(pair_value "$name" ratio_min)")" "$(calc "$(pair_value "$name" ratio_max)")"
  done
  echo
  echo "## Bursts"
  echo
  echo "Every run of a burst is one Calvorn2 process with \`/debug\`, all released at"
  echo "the same instant by \`cawv-burst\`; wall time is from that instant to the"
  echo "child's exit. \"busy\" counts trace lines reporting rc 29; \"lost\" counts"
  echo "runs whose history row is missing. CPU floor: one round's total CPU time"
  echo "over $machine_cores cores, the least time any schedule could take; a"
  echo "burst of many more runs than cores cannot finish near a lone run's time,"
  echo "so \"p99 / floor\" shows how close the runs came to that least time."
  echo "The server bursts run on srv-100k; their CPU time adds the server's"
  echo "backends (the postmaster's ended children) to the tools' own, and their"
  echo "lone run is one through the server."
  echo
  echo "| burst | exit codes (code:runs) | history rows gained | lost | objects in their last written state | busy lines (runs) | p50 | p99 | max | CPU floor | p99 / floor |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for b in b64 b256 b64one s64 s256; do
    floor=$(calc "(${fig[${b}_cpu]} + ${fig[${b}_server_cpu]}) / $rounds / $machine_cores")
    printf '| %s | %s | %s of %s | %s | %s of %s | %s (%s) | %s ms | %s ms | %s ms | %s ms | %sx |\n' \
      "${burst_label[$b]}" "${fig[${b}_exits]}" "${fig[${b}_gained]}" "${fig[${b}_expected]}" \
      "${fig[${b}_lost]}" "${fig[${b}_right]}" "${fig[${b}_objects]}" "${fig[${b}_busy]}" \
      "${fig[${b}_busy_runs]}" "${fig[${b}_p50]}" "${fig[${b}_p99]}" "${fig[${b}_max]}" \
      "$floor" "$(calc "${fig[${b}_p99]} / $floor")"
  done
  for b in lone slone; do
    printf '| a lone run%s, 20 times | %s | | | | %s | %s ms | %s ms | %s ms | | |\n' \
      "$([ "$b" = slone ] && echo " through the server")" \
      "$(summary_value "burst-$b" exits)" "$(summary_value "burst-$b" counted_lines)" \
      "${fig[${b}_p50]}" "$(summary_ms "burst-$b" p99_ms)" "$(summary_ms "burst-$b" max_ms)"
  done
  echo
  echo "![update time against repository size](update-vs-size.png)"
  echo
  echo "![latency of the burst runs](burst-latency.png)"
  echo
  echo "## hyperfine's tables"
  echo
  echo "(absolute times of each command's runs back to back; means, the tables above give medians)"
  tables=()
  for n in "${sizes[@]}"; do tables+=("import-$(label_of "$n")"); done
  for n in "${sizes[@]}"; do tables+=("update-$(label_of "$n")"); done
  tables+=(update-by-size update-by-size-server sign-on start log-none-dflt log-10k-dflt log-none-cheap log-10k-cheap)
  for t in "${tables[@]}"; do
    f=$raw/$t.md
    echo
    echo "### $t"
    echo
    cat "$f"
  done
  echo
  echo "Raw data (hyperfine JSON/CSV/Markdown, burst runs and outputs, plot data): \`raw/\`."
} >"$results"

say "done: $targets_met targets met, $targets_missed missed, $targets_not_run not run"
echo "results: $results"
echo "plots:   $out/update-vs-size.png $out/burst-latency.png"
echo "raw:     $raw/"
