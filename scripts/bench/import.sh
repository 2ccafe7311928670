# shellcheck shell=bash
# scripts/bench/import.sh, sourced by scripts/bench.sh: cawvadmin object
# import into an emptied server repository against psql doing the same
# work on the same layout, as interleaved pairs: \copy into a staging
# table, then one INSERT ... SELECT ... ON CONFLICT, in one transaction.
say "import into the server: cawvadmin against psql's \\copy and INSERT ... SELECT, as pairs"
# Few pairs: one side of a 1M pair is some ten seconds.
import_pairs() {
  if [ "$quick" -eq 1 ]; then
    echo 3
  else
    case $1 in
      1000) echo 10 ;;
      100000) echo 5 ;;
      *) echo 3 ;;
    esac
  fi
}
# Both sides start from empty tables of their own, written out to disk, so
# that neither pays for what the other left behind.
cat >"$work/empty-import.sql" <<'EOF_SQL'
TRUNCATE history, objects, classes RESTART IDENTITY CASCADE;
CHECKPOINT;
EOF_SQL
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  echo "CREATE DATABASE imp_$l; CREATE DATABASE imp_psql_$l OWNER cawv_admin;" | psql_admin >/dev/null
  admin_pg create "imp-$l" --insecure-transport \
    --server "host=127.0.0.1 port=$pg_port dbname=imp_$l sslmode=disable channel_binding=disable" \
    >/dev/null
  "$psql" -X -q -w -v ON_ERROR_STOP=1 -U cawv_admin -d "imp_psql_$l" \
    -f "$root/bench/postgres-schema.sql" >/dev/null
  # The classes as `--create-classes` makes them, then the objects.
  cat >"$work/import-psql-$l.sql" <<EOF_SQL
BEGIN;
CREATE TEMPORARY TABLE staging (class text, name text, severity integer, status_no integer)
  ON COMMIT DROP;
\\copy staging FROM '$work/objects-$l.csv' WITH (FORMAT csv, HEADER)
INSERT INTO classes (name) SELECT DISTINCT class FROM staging ON CONFLICT (name) DO NOTHING;
INSERT INTO objects (class_id, name, severity, status_no)
  SELECT c.id, s.name, s.severity, s.status_no FROM staging s JOIN classes c ON c.name = s.class
  ON CONFLICT (class_id, name) DO NOTHING;
COMMIT;
EOF_SQL
  empty_a=$(q "$psql" -X -q -w -v ON_ERROR_STOP=1 -U cawv_admin -d "imp_$l" -c \
    "SET search_path = cawv" -f "$work/empty-import.sql")
  empty_b=$(q "$psql" -X -q -w -v ON_ERROR_STOP=1 -U cawv_admin -d "imp_psql_$l" \
    -f "$work/empty-import.sql")
  runs=$(import_pairs "$n") warmup=0 compare "import-srv-$l" \
    --prepare-a "$empty_a >/dev/null" --prepare-b "$empty_b >/dev/null" \
    -- PGUSER=cawv_admin "$admin" object import "imp-$l" "$work/objects-$l.csv" --format csv \
    --create-classes \
    --vs "$psql" -X -q -w -v ON_ERROR_STOP=1 -U cawv_admin -d "imp_psql_$l" \
    -f "$work/import-psql-$l.sql"
  for side in "imp_$l:cawv.objects" "imp_psql_$l:objects"; do
    got=$("$psql" -X -q -w -At -U cawv_admin -d "${side%%:*}" -c "SELECT count(*) FROM ${side#*:};")
    [ "$got" -eq "$n" ] || { echo "bench.sh: ${side%%:*} holds $got objects, not $n" >&2; exit 1; }
  done
done
