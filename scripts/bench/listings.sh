# shellcheck shell=bash
# scripts/bench/listings.sh, sourced by scripts/bench.sh: the admin tool's
# listings against the sqlite3 CLI running the same query on a copy of the
# same file, as interleaved pairs, and the peak memory of each: at 1M
# objects (--quick: 1k), on a repository of their own.

if [ "$quick" -eq 1 ]; then list_n=1000; else list_n=1000000; fi
list_l=$(label_of "$list_n")
# One listing of 1M objects takes seconds: 10 pairs (fewer when --runs says
# so) after 2 warm-up ones, at every size, so that --quick stays quick.
list_runs=$((runs < 10 ? runs : 10))
# The object whose history is listed (at 20% of the Host names) and its rows.
list_obj=$(host_of $((list_n / 5)))
list_history=$((list_n >= 1000000 ? 10000 : 1000))
say "listings, $(display_of "$list_n") objects: cawvadmin vs the sqlite3 CLI, $list_runs pairs each"

list_repo=list-$list_l
list_db=$CAWVAPI_HOME/$list_repo.db
list_sqlite=$work/sqlite-$list_repo.db
cp "$CAWVAPI_HOME/cheap-$list_l.db" "$list_db"
# The history of one object, a change a second, as the store writes them.
sqlite3 -batch -bail "$list_db" >/dev/null <<EOF2
WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < $list_history)
INSERT INTO history (object_id, updated_at, updated_by, severity, status_no,
                     severity_before, status_before)
  SELECT o.id, strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + n, 'unixepoch'), 'bench', n % 7, 3,
         (n + 6) % 7, 3
  FROM i, objects o
  WHERE o.class_id = (SELECT id FROM classes WHERE name = 'Host') AND o.name = '$list_obj';
PRAGMA wal_checkpoint(TRUNCATE);
EOF2
cp "$list_db" "$list_sqlite"
list_history_rows=$(sqlite3 -batch "$list_db" 'SELECT count(*) FROM history;')

# The store's own queries (store/local/local_repository.cc), with the texts
# of the status numbers that the admin tool shows beside them.
list_sql_objects="SELECT c.name, o.name, o.severity, o.status_no,
  (SELECT text FROM status_texts WHERE number = o.status_no ORDER BY text LIMIT 1),
  o.updated_by, o.updated_at FROM objects o JOIN classes c ON c.id = o.class_id
  ORDER BY c.name, o.name;"
list_sql_history="SELECT h.updated_at, h.updated_by, h.severity, h.status_no,
  (SELECT text FROM status_texts WHERE number = h.status_no ORDER BY text LIMIT 1)
  FROM history h WHERE h.object_id = (SELECT id FROM objects
    WHERE class_id = (SELECT id FROM classes WHERE name = 'Host') AND name = '$list_obj')
  ORDER BY h.id;"
list_before() {  # COLUMN KEPT: the value before a change
  printf 'coalesce(h.%s, (SELECT p.%s FROM history p WHERE p.object_id = h.object_id AND p.id < h.id ORDER BY p.id DESC LIMIT 1))' "$2" "$1"
}
list_sql_changes="SELECT h.updated_at, h.id, h.updated_by, c.name, o.name, 0,
  $(list_before severity severity_before), $(list_before status_no status_before),
  h.severity, h.status_no FROM history h JOIN objects o ON o.id = h.object_id
  JOIN classes c ON c.id = o.class_id WHERE h.updated_at >= ''
  UNION ALL SELECT r.updated_at, r.id, r.updated_by, r.class_name, r.object_name, 1,
  r.severity_before, r.status_before, r.severity, r.status_no FROM removed_history r
  WHERE r.updated_at >= '' ORDER BY 1 DESC, 6, 2 DESC;"

# NAME, the admin tool's arguments, then "--vs" and the sqlite3 CLI's mode
# and query: the pairs, then the peak memory of each side.
list_compare() {
  local name=$1 args=() sqlite_mode
  shift
  while [ "$1" != --vs ]; do
    args+=("$1")
    shift
  done
  sqlite_mode=$2
  local sql=$3
  local sqlite_cmd=(sqlite3 -batch -bail -init /dev/null "$sqlite_mode" "$list_sqlite" "$sql")
  # Both write what they list to /dev/null, as cawv-pairs runs them.
  "$admin" "${args[@]}" >/dev/null || { echo "bench.sh: cawvadmin ${args[*]} failed" >&2; exit 1; }
  runs=$list_runs warmup=2 compare "list-$name" -- "$admin" "${args[@]}" --vs "${sqlite_cmd[@]}"
  fig[rss_list_${name}_admin]=$(peak_rss "list-$name-cawvadmin" "$admin" "${args[@]}")
  fig[rss_list_${name}_sqlite]=$(peak_rss "list-$name-sqlite3" "${sqlite_cmd[@]}")
}
list_compare objects object list "$list_repo" --vs -list "$list_sql_objects"
list_compare objects-json --json object list "$list_repo" --vs -json "$list_sql_objects"
list_compare history object history "$list_repo" Host "$list_obj" --vs -list "$list_sql_history"
list_compare changes changes "$list_repo" --limit 0 --vs -list "$list_sql_changes"
