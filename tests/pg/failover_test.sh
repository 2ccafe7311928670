#!/usr/bin/env bash
# failover_test.sh PG_STANDBY_SH CAWVADMIN CALVORN2
#
# A repository on a primary with a synchronous streaming standby
# (tests/support/pg_standby.sh), through a descriptor that names both hosts
# and asks for the one that takes writes. During a burst of Calvorn2 runs,
# each on an object of its own, the primary stops at once, as in a crash,
# and the standby is promoted. Afterwards, on the new primary: every run
# that exited 0 has its change and its history row; a run that failed
# exited 2 or 3, wrote nothing, and left its object changed only with its
# history row; at least 95% of the burst exited 0; runs started after the
# promotion all succeed. Exits 77 (skipped) when there is no PostgreSQL and
# CI is not true.
set -euo pipefail

standby_sh=$1
cawvadmin=$2
calvorn2=$3
burst=256
after=8  # runs after the promotion
# The runs started before the primary stops.
before_stop=$((burst / 2))
password="burst-pw"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
chmod 0700 "$scratch"
pair=$scratch/pair
# The servers always go; a failed run keeps the runs' outputs and the rows.
cleanup() {
  local rc=$?
  bash "$standby_sh" stop "$pair" >/dev/null 2>&1 || true
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ]; then
    rm -rf -- "$scratch"
  else
    echo "kept the work directory: $scratch" >&2
  fi
}
trap cleanup EXIT

bash "$standby_sh" start "$pair"
if [ ! -f "$pair/standby.env" ]; then
  echo "no PostgreSQL: skipped"
  exit 77
fi
value() { sed -n "s/^$1=//p" "$pair/cluster.env" "$pair/standby.env"; }
primary_port=$(value PGPORT)
standby_port=$(value STANDBY_PORT)
admin=$(value PG_ADMIN_USER)
database=$(value PG_DATABASE)
(umask 077 && echo "127.0.0.1:*:*:$admin:$(cat "$(value PG_ADMIN_PASSWORD_FILE)")" \
  >"$scratch/pgpass")
home=$scratch/home
mkdir -m 0700 "$home"

# The programs run with a scrubbed environment; the admin with its sign-on.
tool() { env -i PATH=/usr/bin:/bin HOME="$scratch" CAWVAPI_HOME="$home" "$@"; }
run_admin() { tool PGUSER="$admin" PGPASSFILE="$scratch/pgpass" "$cawvadmin" "$@"; }

# Both hosts, in the URI form; libpq takes the one that takes writes.
uri="postgresql://127.0.0.1:$primary_port,127.0.0.1:$standby_port/$database"
uri+="?sslrootcert=$(value PG_CA)&target_session_attrs=read-write"
run_admin create fo --server "$uri" >/dev/null
# As on a real cluster, the sign-on waits longer than a promotion takes,
# which on a loaded machine is seconds.
sed -i 's/"connect_timeout_s": [0-9]*/"connect_timeout_s": 30/' "$home/fo.server"
grep -q '"connect_timeout_s": 30' "$home/fo.server" || fail "the descriptor has no connect timeout"
echo "$password" | run_admin user add fo burst --password-stdin >/dev/null
run_admin class add fo Host >/dev/null
{
  echo "class,name,severity,status_no"
  for i in $(seq $((burst + after))); do echo "Host,host$i,0,0"; done
} >"$scratch/hosts.csv"
run_admin object import fo "$scratch/hosts.csv" >/dev/null

# Run i sets host<i> to severity 5; its exit code and output go to files.
start_run() {
  local i=$1
  tool "$calvorn2" fo Host burst "$password" "host$i" 5 >"$scratch/out.$i" 2>&1 &
  pids[i]=$!
}

declare -a pids
started=$(date +%s%N)
for i in $(seq $before_stop); do start_run "$i"; done
running=0
for i in $(seq $before_stop); do ! kill -0 "${pids[i]}" 2>/dev/null || running=$((running + 1)); done
stopping=$(date +%s%N)
bash "$standby_sh" fail-over "$pair" &
failover_pid=$!
for i in $(seq $((before_stop + 1)) $burst); do start_run "$i"; done
wait "$failover_pid" || fail "the fail-over itself failed"
promoted=$(date +%s%N)
declare -a codes
for i in $(seq $burst); do
  codes[i]=0
  wait "${pids[i]}" || codes[i]=$?
done
finished=$(date +%s%N)
after_ok=yes
for i in $(seq $((burst + 1)) $((burst + after))); do start_run "$i"; done
for i in $(seq $((burst + 1)) $((burst + after))); do
  codes[i]=0
  wait "${pids[i]}" || codes[i]=$?
  [ "${codes[i]}" -eq 0 ] || { after_ok=no; fail "host$i: a run after the promotion exited ${codes[i]}"; }
done

# Each object's severity and history rows, as the new primary holds them.
PGPASSFILE=$scratch/pgpass "$(value PG_BINDIR)/psql" -X -A -t -F ' ' -v ON_ERROR_STOP=1 \
  "host=127.0.0.1 port=$standby_port dbname=$database user=$admin sslmode=verify-full sslrootcert=$(value PG_CA)" \
  -c "SELECT substr(o.name, 5), o.severity, count(h.id) FROM cawv.objects o
      LEFT JOIN cawv.history h ON h.object_id = o.id GROUP BY o.id" >"$scratch/rows"
declare -a severity rows
while read -r i s n; do
  severity[i]=$s
  rows[i]=$n
done <"$scratch/rows"

declare -A count
for i in $(seq $((burst + after))); do
  code=${codes[i]}
  [ "$i" -gt "$burst" ] || count[$code]=$((${count[$code]:-0} + 1))
  [ ! -s "$scratch/out.$i" ] || fail "host$i: the run wrote: $(head -c 300 "$scratch/out.$i")"
  case "$code:${severity[i]:-}:${rows[i]:-}" in
    0:5:1) ;;       # done and recorded
    [23]:0:0) ;;    # nothing done
    [23]:5:1) ;;    # done, though the answer was lost with the primary
    *) fail "host$i: exit $code, severity ${severity[i]:-none}, ${rows[i]:-no} history rows" ;;
  esac
  [[ $code =~ ^[023]$ ]] || fail "host$i: exit $code"
done

ok=${count[0]:-0}
echo "burst of $burst: $ok exited 0, ${count[2]:-0} exited 2, ${count[3]:-0} exited 3;" \
  "the $after after the promotion all exited 0: $after_ok; the primary stopped" \
  "$(((stopping - started) / 1000000)) ms after the first run, with $running of the" \
  "first $before_stop still running, the standby took writes" \
  "$(((promoted - stopping) / 1000000)) ms later, the burst ended" \
  "$(((finished - started) / 1000000)) ms after its start"
[ $((ok * 100)) -ge $((burst * 95)) ] || fail "only $ok of $burst runs exited 0"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); the end of the standby's log:" >&2
  tail -n 20 "$(dirname "$(value STANDBY_DATA)")/standby.log" >&2 || true
  exit 1
fi
echo "passed"
