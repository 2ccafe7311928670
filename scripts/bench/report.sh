# shellcheck shell=bash
# scripts/bench/report.sh, sourced by scripts/bench.sh: results.md: every figure against its target, the pairs, the bursts,
# the plots and hyperfine's tables.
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
  [ "${b#p}" = "$b" ] || lone=plone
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
# The fleet figures (fleet.sh): reported, without a target.
for b in s1000 p256 p1000; do
  if [ -n "${fig[${b}_runs]:-}" ]; then
    burst_row "$b" 0
  else
    printf '| burst: %s | not run (--quick) | a lone run (p50) | — | — | — | — |\n' \
      "${burst_label[$b]}" >>"$rows"
  fi
done
pair_row "/log with 10,000 CalvornLog files in TMP (default hash cost)" "/log with none" log-dflt ratio 1.2
sender_label="${fig[sender_n]} updates over one sign-on (${fig[sender_runs]} pairs)"
pair_row "$sender_label: cawvsend on cheap-100k" \
  "sqlite3 CLI, the same transactions from one script" sender-sqlite ratio 1.3
pair_row "$sender_label through the server: cawvsend on srv-100k" \
  "psql, the same transactions in one session" sender-psql ratio 1.3
pair_row "${fig[sender_n]} updates: one cawvsend run (one pair)" "${fig[sender_n]} Calvorn2 runs" \
  sender-calvorn2 none ""
import_s() { awk -F, -v name="import-$1" '$1 == name {printf "%.2f", $4}' "$raw/import-$1.csv"; }
if [ "$quick" -eq 0 ]; then
  row "bulk import of 1M objects (cawvadmin object import)" "$(import_s 1m)" s "—" — below 10
else
  not_run "bulk import of 1M objects (cawvadmin object import)" "—" "< 10 s"
fi
import_with="psql: \\copy into a staging table, one INSERT … SELECT … ON CONFLICT"
if [ "$quick" -eq 0 ]; then
  pair_row "import of 1M objects into an emptied server repository: cawvadmin object import" \
    "$import_with" import-srv-1m ratio 1.2
else
  not_run "import of 1M objects into an emptied server repository: cawvadmin object import" \
    "$import_with" "≤ 1.2x"
fi
burst_row b64one 0
pair_row "/log with 10,000 CalvornLog files in TMP (cheapest hash cost)" "/log with none" log-cheap none ""
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  pair_row "update $(display_of "$n"): Calvorn2, cheapest hash cost" "sqlite3 CLI, same transaction" \
    "cheap-sqlite-$l" ratio 1.3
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
  row "import of $(display_of "$n") objects into the server (once; COPY, one transaction)" \
    "${fig[srv_import_$l]}" s "the same into a local repository (separate runs)" "$(import_s "$l")" none
  [ "$n" -eq 1000000 ] && continue
  pair_row "import of $(display_of "$n") objects into an emptied server repository: cawvadmin object import" \
    "$import_with" "import-srv-$l" none ""
done
declare -A list_what=([objects]="cawvadmin object list" [objects-json]="cawvadmin --json object list"
  [history]="cawvadmin object history of one object of $list_history rows"
  [changes]="cawvadmin changes --limit 0 ($list_history_rows rows)")
for name in objects objects-json history changes; do
  pair_row "listing $(display_of "$list_n") objects ($list_runs pairs): ${list_what[$name]}" \
    "sqlite3 CLI, same query" \
    "list-$name" none ""
  row "peak memory, listing $(display_of "$list_n") objects: ${list_what[$name]}" \
    "${fig[rss_list_${name}_admin]}" KiB "sqlite3 CLI, same query" \
    "${fig[rss_list_${name}_sqlite]}" none
done
# cawvweb (web.sh): /api/summary against the sqlite3 CLI's GROUP BY, wrk's
# figures and the peak memory; not run without a cawvweb in the build.
web_label="cawvweb on cheap-${fig[web_l]:-1m}"
if [ "${fig[web_ran]}" -eq 1 ]; then
  pair_row "$web_label: GET /api/summary, the whole answer (curl)" \
    "sqlite3 CLI: class, severity, count(*) GROUP BY on the same file" web-summary ratio 1.2
  for key in summary objects metrics; do
    route=/${key#summary}
    printf '| %s: GET %s, 64 connections for %s s (wrk -t2) | %s requests/s, p99 %s ms, %s failed | — | — | — | — | — |\n' \
      "$web_label" "$route" "${fig[web_seconds]}" "${fig[web_rps_$key]}" "${fig[web_p99_$key]}" \
      "${fig[web_bad_$key]}" >>"$rows"
  done
  row "$web_label: peak memory (VmHWM) after the wrk runs" "${fig[web_rss]}" KiB — — none
else
  for figure in "GET /api/summary vs the sqlite3 CLI's GROUP BY" "/, /objects and /metrics under 64 connections (wrk)" \
    "peak memory of cawvweb"; do
    printf '| cawvweb: %s | not run (no cawvweb built) | — | — | — | — | — |\n' "$figure" >>"$rows"
  done
fi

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
  echo "lone run is one through the server. The bursts through PgBouncer"
  echo "(psrv-100k: srv-100k's database through PgBouncer in transaction"
  echo "pooling mode, 20 server connections) add the server's live backends and"
  echo "PgBouncer to that CPU time, since the backends outlive the runs."
  echo
  echo "| burst | exit codes (code:runs) | history rows gained | lost | objects in their last written state | busy lines (runs) | p50 | p99 | max | CPU floor | p99 / floor |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for b in b64 b256 b64one s64 s256 s1000 p256 p1000; do
    [ -n "${fig[${b}_runs]:-}" ] || continue
    floor=$(calc "(${fig[${b}_cpu]} + ${fig[${b}_server_cpu]}) / $rounds / $machine_cores")
    printf '| %s | %s | %s of %s | %s | %s of %s | %s (%s) | %s ms | %s ms | %s ms | %s ms | %sx |\n' \
      "${burst_label[$b]}" "${fig[${b}_exits]}" "${fig[${b}_gained]}" "${fig[${b}_expected]}" \
      "${fig[${b}_lost]}" "${fig[${b}_right]}" "${fig[${b}_objects]}" "${fig[${b}_busy]}" \
      "${fig[${b}_busy_runs]}" "${fig[${b}_p50]}" "${fig[${b}_p99]}" "${fig[${b}_max]}" \
      "$floor" "$(calc "${fig[${b}_p99]} / $floor")"
  done
  for b in lone slone plone; do
    printf '| a lone run%s, 20 times | %s | | | | %s | %s ms | %s ms | %s ms | | |\n' \
      "$(case $b in slone) echo " through the server" ;; plone) echo " through PgBouncer" ;; esac)" \
      "$(summary_value "burst-$b" exits)" "$(summary_value "burst-$b" counted_lines)" \
      "${fig[${b}_p50]}" "$(summary_ms "burst-$b" p99_ms)" "$(summary_ms "burst-$b" max_ms)"
  done
  echo
  echo "![update time against repository size](update-vs-size.png)"
  echo
  echo "![latency of the burst runs](burst-latency.png)"
  echo
  echo "## A status page's reads"
  echo
  echo "(cawv-read-pages at $(display_of "$list_n") objects, opened for reading only: median ms of $read_rounds rounds; deep: the page after the object halfway through the listing)"
  echo
  echo "| read | local | server |"
  echo "|---|---|---|"
  while read -r line; do
    r=${line%% *}
    echo "| $r | ${fig[read_local_$r]:-} | ${fig[read_server_$r]:-} |"
  done <"$raw/read-pages-local-$list_l.txt"
  echo
  echo "## hyperfine's tables"
  echo
  echo "(absolute times of each command's runs back to back; means, the tables above give medians)"
  tables=()
  for n in "${sizes[@]}"; do tables+=("import-$(label_of "$n")"); done
  for n in "${sizes[@]}"; do tables+=("update-$(label_of "$n")"); done
  tables+=(update-by-size update-by-size-server sign-on start log-none-dflt log-10k-dflt log-none-cheap log-10k-cheap)
  [ "${fig[web_ran]}" -eq 0 ] || tables+=(web-summary)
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
