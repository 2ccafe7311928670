# shellcheck shell=bash
# scripts/bench/sender.sh, sourced by scripts/bench.sh: many updates over
# one sign-on. cawvsend applies N updates (10,000; --quick: 300), one
# transaction each, to as many objects of cheap-100k, against the sqlite3
# CLI running the same N transactions from one script on its copy of the
# file; to srv-100k against psql running them in one session on cawv_100k;
# and the same N updates through cawvsend against N Calvorn2 runs.
sender=$bin/sender/cawvsend
[ -x "$sender" ] || { echo "bench.sh: $sender was not built" >&2; exit 1; }
if [ "$quick" -eq 1 ]; then
  sender_n=300
  sender_runs=3
else
  sender_n=10000
  sender_runs=5
fi
fig[sender_n]=$sender_n
fig[sender_runs]=$sender_runs

# The input: severity 5 and the status text Running for hosts 1 to N.
sender_input=$work/sender-updates.csv
awk -v n="$sender_n" 'BEGIN {
  print "class,name,severity,status_text"
  for (i = 1; i <= n; i++) printf "Host,host%07d,5,Running\n", i
}' >"$sender_input"

# What the store runs for each line, on one connection: the status text's
# look-up, then in one transaction the history row with the values before
# the change and the change (update_sql's statements).
sender_sql() {  # FILE CONNECTION-STATEMENTS BEGIN NOW-EXPRESSION
  {
    printf '%s\n' "$2"
    awk -v n="$sender_n" -v begin="$3" -v now="$4" 'BEGIN {
      for (i = 1; i <= n; i++) {
        obj = sprintf("host%07d", i)
        print "SELECT number FROM status_texts WHERE text = '\''Running'\'';"
        print begin ";"
        print "INSERT INTO history (object_id, updated_at, updated_by, severity, status_no,"
        print "                     severity_before, status_before)"
        print "  SELECT id, " now ", '\''bench'\'', 5, (SELECT number FROM status_texts WHERE text = '\''Running'\''),"
        print "         severity, status_no FROM objects"
        print "  WHERE class_id = (SELECT id FROM classes WHERE name = '\''Host'\'') AND name = '\''" obj "'\'';"
        print "UPDATE objects SET severity = 5,"
        print "  status_no = (SELECT number FROM status_texts WHERE text = '\''Running'\''),"
        print "  updated_by = '\''bench'\'', updated_at = " now
        print "  WHERE class_id = (SELECT id FROM classes WHERE name = '\''Host'\'') AND name = '\''" obj "'\'';"
        print "COMMIT;"
      }
    }'
  } >"$1"
}
sender_sql "$work/sender-sqlite.sql" "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON;" \
  "BEGIN IMMEDIATE" "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"
sender_sql "$work/sender-pg.sql" "" "BEGIN" \
  "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"

# N Calvorn2 runs, one after the other, from one script.
awk -v n="$sender_n" -v c="$calvorn" -v p="$password" 'BEGIN {
  for (i = 1; i <= n; i++) printf "%s cheap-100k Host bench %s host%07d 5 Running\n", c, p, i
}' >"$work/sender-calvorn2.sh"

sender_history() {  # local|sqlite|server|psql: the history rows of the benchmark's user
  local rows
  rows="SELECT count(*) FROM history WHERE updated_by IN ('bench', '$(server_user_of 100k)');"
  case $1 in
    local) sqlite3 -batch "$CAWVAPI_HOME/cheap-100k.db" "$rows" ;;
    sqlite) sqlite3 -batch "$work/sqlite-100k.db" "$rows" ;;
    server) psql_srv 100k -At -c "${rows/history/cawv.history}" ;;
    psql) psql_bench -d cawv_100k -At -c "$rows" ;;
  esac
}
declare -A sender_before
for side in local sqlite server psql; do sender_before[$side]=$(sender_history "$side"); done

say "$sender_n updates over one sign-on: cawvsend vs the sqlite3 CLI, psql and $sender_n Calvorn2 runs"
warmup=1 runs=$sender_runs compare sender-sqlite -- \
  "CAWV_PASSWORD=$password" "$sender" cheap-100k bench "$sender_input" --quiet \
  --vs sqlite3 -batch -bail -init /dev/null "$work/sqlite-100k.db" ".read $work/sender-sqlite.sql"
warmup=1 runs=$sender_runs compare sender-psql -- \
  "CAWV_PASSWORD=$password" "$sender" srv-100k "$(server_user_of 100k)" "$sender_input" --quiet \
  --vs "$psql" -X -q -w -v ON_ERROR_STOP=1 -U bench -d cawv_100k -f "$work/sender-pg.sql"
warmup=0 runs=1 compare sender-calvorn2 -- \
  "CAWV_PASSWORD=$password" "$sender" cheap-100k bench "$sender_input" --quiet \
  --vs bash "$work/sender-calvorn2.sh"

# Every side wrote every update of every run: one history row each.
# The local repository also has the last pair's cawvsend run and Calvorn2 runs.
for side in local sqlite server psql; do
  want=$(((sender_runs + 1) * sender_n))
  [ "$side" = local ] && want=$((want + 2 * sender_n))
  gained=$(($(sender_history "$side") - sender_before[$side]))
  [ "$gained" -eq "$want" ] || {
    echo "bench.sh: $side gained $gained history rows of the $want that $sender_n updates a run make" >&2
    exit 1
  }
done
