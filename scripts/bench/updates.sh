# shellcheck shell=bash
# scripts/bench/updates.sh, sourced by scripts/bench.sh: The measurements of one run of a tool: updates by size and kind, the
# password hash, sign-on, process start, /log, peak memory.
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
# $runs pairs after $warmup (default 5) warm-up pairs.
compare() {
  local name=$1
  shift
  sync
  "$pairs" --runs "$runs" --warmup "${warmup:-5}" --out "$raw/pairs-$name" "$@" >/dev/null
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
