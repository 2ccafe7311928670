# shellcheck shell=bash
# scripts/bench/postgres.sh, sourced by scripts/bench.sh: A throwaway PostgreSQL cluster with the psql side's databases, and the
# server repositories srv-SIZE on it.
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
