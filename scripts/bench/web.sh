# shellcheck shell=bash
# scripts/bench/web.sh, sourced by scripts/bench.sh: cawvweb on the largest
# local repository (cheap-1m; --quick: cheap-100k). /api/summary fetched
# whole by curl against the sqlite3 CLI printing the same counts from its
# copy of the file, as interleaved pairs and in hyperfine's table; then
# requests per second and p99 latency of /, /objects and /metrics under 64
# connections (wrk), and cawvweb's peak memory (VmHWM) after them. Without
# a cawvweb in the build (web/ not built) the rows say not run.
web=$bin/web/cawvweb
web_n=${sizes[-1]}
web_l=$(label_of "$web_n")
fig[web_ran]=0
if [ ! -x "$web" ]; then
  say "cawvweb: not built, skipped"
else
  fig[web_ran]=1
  command -v wrk >/dev/null || { echo "bench.sh: wrk is not installed (scripts/deps.sh bench)" >&2; exit 1; }
  command -v curl >/dev/null || { echo "bench.sh: curl is not installed" >&2; exit 1; }
  if [ "$quick" -eq 1 ]; then web_seconds=1; else web_seconds=5; fi
  fig[web_seconds]=$web_seconds
  fig[web_l]=$web_l
  say "cawvweb on cheap-$web_l: /api/summary vs the sqlite3 CLI, then wrk (64 connections, ${web_seconds} s)"

  web_out=$work/cawvweb.out
  "$web" "cheap-$web_l" --listen 127.0.0.1:0 >"$web_out" 2>"$raw/cawvweb.err" &
  web_pid=$!
  web_url=
  for _ in $(seq 200); do
    web_url=$(sed -n 's|^cawvweb: listening on \(http://127\.0\.0\.1:[0-9]*\)/$|\1|p' "$web_out")
    [ -n "$web_url" ] && break
    kill -0 "$web_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$web_url" ] || { cat "$raw/cawvweb.err" >&2; echo "bench.sh: cawvweb did not start" >&2; exit 1; }

  # The same counts both ways: the store's summary, and the sqlite3 CLI's
  # GROUP BY on its copy of the same file.
  # (one line: hyperfine splits its commands as a shell would, without $'..')
  web_sql="SELECT c.name, o.severity, count(*) FROM objects o JOIN classes c ON c.id = o.class_id"
  web_sql+=" GROUP BY c.name, o.severity ORDER BY c.name, o.severity;"
  web_curl=(curl -sS --fail --noproxy '*' -o /dev/null "$web_url/api/summary")
  web_sqlite=(sqlite3 -batch -bail -init /dev/null "$work/sqlite-$web_l.db" "$web_sql")
  "${web_curl[@]}" || { echo "bench.sh: GET /api/summary failed" >&2; exit 1; }
  curl -sS --noproxy '*' "$web_url/api/summary" >"$raw/web-summary.json"
  compare web-summary -- "${web_curl[@]}" --vs "${web_sqlite[@]}"
  measure web-summary "curl-api-summary-$web_l" "$(q "${web_curl[@]}")" \
    "sqlite3-group-by-$web_l" "$(q "${web_sqlite[@]}")"

  # wrk's "Requests/sec" and the 99% line of its latency distribution, in ms.
  for route in / /objects /metrics; do
    key=$(tr -c 'a-z\n' _ <<<"${route#/}")
    key=${key:-summary}
    # One request first, as a screen that has been open a while: the
    # summary's figures of a large repository are read once, then shared.
    curl -sS --fail --noproxy '*' -o /dev/null "$web_url$route"
    wrk -t2 -c64 -d"${web_seconds}s" --latency "$web_url$route" >"$raw/wrk-$key.txt"
    fig[web_rps_$key]=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$raw/wrk-$key.txt")
    fig[web_p99_$key]=$(awk '$1 == "99%" {
        v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
        f = unit == "us" ? 0.001 : unit == "s" ? 1000 : unit == "m" ? 60000 : 1
        printf "%.2f", v * f }' "$raw/wrk-$key.txt")
    fig[web_bad_$key]=$(awk '/Non-2xx or 3xx responses:/ {n += $NF} /^ *Socket errors:/ {
        for (i = 3; i <= NF; i += 2) n += $(i + 1) } END {print n + 0}' "$raw/wrk-$key.txt")
    printf 'wrk %s: %s requests/s, p99 %s ms, %s failed\n' "$route" "${fig[web_rps_$key]}" \
      "${fig[web_p99_$key]}" "${fig[web_bad_$key]}"
  done
  fig[web_rss]=$(awk '/^VmHWM:/ {print $2}' "/proc/$web_pid/status")
  kill -TERM "$web_pid"
  wait "$web_pid" || { echo "bench.sh: cawvweb did not exit 0 on SIGTERM" >&2; exit 1; }
  web_pid=
fi
