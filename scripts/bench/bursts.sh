# shellcheck shell=bash
# scripts/bench/bursts.sh, sourced by scripts/bench.sh: Bursts of Calvorn2 runs at once, on a local and on a server repository,
# each checked afterwards.
# The local bursts run on cheap-100k, the server ones on srv-100k; both are
# checked afterwards, the local one with the sqlite3 CLI, the server one with
# psql as the admin (its tables are in the schema cawv).
burst_kind=local
burst_repo="cheap-100k"
burst_user=bench
burst_db=$CAWVAPI_HOME/$burst_repo.db
busy_text="rc1 = 29"  # statustool's trace line of a busy update
burst_where="local repository"
# The repository of the bursts that follow; "pooler" is srv-100k's
# database through PgBouncer (scripts/bench/fleet.sh).
burst_on() {  # local|server|pooler
  case $1 in
    server) burst_kind=server burst_repo=srv-100k burst_where="server repository" ;;
    pooler) burst_kind=server burst_repo=psrv-100k burst_where="server repository through PgBouncer" ;;
    *) burst_kind=local burst_repo=cheap-100k burst_where="local repository" ;;
  esac
  if [ "$burst_kind" = server ]; then burst_user=$(server_user_of 100k); else burst_user=bench; fi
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
# CPU time in ms of processes PID... themselves (user and system).
own_cpu_ms() {
  local pid total=0 ticks
  for pid in "$@"; do
    ticks=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}') || ticks=0
    total=$((total + ${ticks:-0}))
  done
  echo $((total * 1000 / clock_ticks))
}
# Through a pooler the backends outlive the runs: the server's ended
# backends, its live ones and the pooler itself.
pooled_cpu_ms() {
  local pid
  pid=$(head -n 1 "$pg_dir/data/postmaster.pid")
  # shellcheck disable=SC2046 # one id a word
  echo $(($(server_cpu_ms) + $(own_cpu_ms $(pgrep -P "$pid")) + $(own_cpu_ms "$(pooler_pid)")))
}

declare -A burst_label=([b64]="64 runs on 64 objects" [b256]="256 runs on 256 objects"
  [b64one]="64 runs on one object" [s64]="server: 64 runs on 64 objects"
  [s256]="server: 256 runs on 256 objects")
# Runs the burst KEY on the repository of the current kind (burst_on) from
# the commands in $work/KEY.cmd, checks it, and keeps its figures in fig.
# A lone run (KEY *lone) is 20 rounds of one command, timed only.
run_burst() {  # KEY
  local b=$1
  if [[ $b == *lone ]]; then
    say "a lone Calvorn2 run through the burst driver ($burst_where), 20 times"
    "$burst" --commands "$work/$b.cmd" --out "$raw/burst-$b" --rounds 20 --count "$busy_text" >/dev/null
    fig[${b}_p50]=$(summary_ms "burst-$b" p50_ms)
    return
  fi
  say "burst: ${burst_label[$b]}, $rounds time(s)"
  before=$(history_top)
  [ "$burst_kind" = server ] && server_before=$(server_cpu_ms)
  [ "$burst_repo" = psrv-100k ] && server_before=$(pooled_cpu_ms)
  "$burst" --commands "$work/$b.cmd" --out "$raw/burst-$b" --rounds "$rounds" --count "$busy_text"
  fig[${b}_server_cpu]=0
  if [ "$burst_repo" = psrv-100k ]; then
    fig[${b}_server_cpu]=$(($(pooled_cpu_ms) - server_before))
  elif [ "$burst_kind" = server ]; then
    # The backends of the last runs may still be ending: until the
    # postmaster has none of the burst's user left (at most 2 s), and a
    # moment more for it to reap the last, whose CPU time counts then.
    pg_pid=$(head -n 1 "$pg_dir/data/postmaster.pid")
    for _ in $(seq 100); do
      pgrep -P "$pg_pid" -f "^postgres: $burst_user " >/dev/null || break
      sleep 0.02
    done
    sleep 0.05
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
}
for b in lone b64 b256 b64one slone s64 s256; do
  case $b in
    s*) burst_on server ;;
    *) burst_on local ;;
  esac
  case $b in
    lone | slone) burst_commands "$work/$b.cmd" 3000 1 0 ;;
    b64 | s64) burst_commands "$work/$b.cmd" 1 64 0 ;;
    b256 | s256) burst_commands "$work/$b.cmd" 1001 256 0 ;;
    b64one) burst_commands "$work/$b.cmd" 2000 64 1 ;;
  esac
  run_burst "$b"
done
