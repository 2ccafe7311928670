# shellcheck shell=bash
# scripts/bench/setup.sh, sourced by scripts/bench.sh: The build, the tools it needs, the results folder, the clean-up of
# whatever the run starts, and the machine it runs on.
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
pooler_dir=
web_pid=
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
  if [ -n "$web_pid" ]; then kill -TERM "$web_pid" 2>/dev/null; wait "$web_pid" 2>/dev/null; fi
  [ -n "$pooler_dir" ] && bash "$root/tests/support/pgbouncer.sh" stop "$pooler_dir"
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
