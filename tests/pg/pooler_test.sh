#!/usr/bin/env bash
# pooler_test.sh CLUSTER_DIR CALVORN2 WRENFOLD CAWVADMIN CAWVSEND PAUSE_SHIM [PRELOAD_FIRST]
#
# The tools through a real PgBouncer in transaction pooling mode with SCRAM
# (tests/support/pgbouncer.sh) in front of the run's throwaway cluster: each
# tool and the admin tool's read commands work unchanged, the statement
# timeout still holds, a burst of 1,000 Calvorn2 runs loses nothing. Exits 77
# (skipped) without a cluster, or without PgBouncer unless CI=true.
# PRELOAD_FIRST is what must be preloaded before the pause shim (the
# sanitizers' runtime), if anything. The work folder of a failed run is kept and
# named.
set -euo pipefail

[ $# -eq 6 ] || [ $# -eq 7 ] || {
  echo "usage: $0 CLUSTER_DIR CALVORN2 WRENFOLD CAWVADMIN CAWVSEND PAUSE_SHIM [PRELOAD_FIRST]" >&2
  exit 2
}
cluster_dir=$1 calvorn=$2 wrenfold=$3 admin=$4 sender=$5 preload=$6
[ -n "${7:-}" ] && preload=$7:$6
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../support
# The sanitizers' tree runs a smaller burst (CAWV_POOLER_BURST): the same
# code, at several times the cost of each start.
burst_runs=${CAWV_POOLER_BURST:-1000}
burst_at_once=200

if [ ! -f "$cluster_dir/cluster.env" ]; then
  echo "no cluster: skipped"
  exit 77
fi
if [ ! -x /usr/sbin/pgbouncer ] && [ "${CI:-}" != true ]; then
  echo "PgBouncer NOT FOUND (Debian: pgbouncer): skipped"
  exit 77
fi
while read -r v; do unset "$v"; done < <(compgen -e | grep -e '^PG' -e '^CAWV' || true)
# shellcheck disable=SC1091 # written by pg_cluster.sh
. "$cluster_dir/cluster.env"
export LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/cawv-pooler-test.XXXXXX")
holder_pid=
finish() {
  local rc=$?
  if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; fi
  bash "$support/pgbouncer.sh" stop "$work/pooler" || true
  if [ $rc -eq 0 ]; then
    rm -rf -- "$work"
  else
    echo "pooler_test.sh: failed; the work folder is kept: $work" >&2
  fi
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

export CAWVAPI_HOME=$work/home
mkdir -m 0700 "$CAWVAPI_HOME"
# cawvadmin and psql sign on as the cluster's superuser, from a password file.
export PGPASSFILE=$work/admin.pgpass PGUSER=$PG_ADMIN_USER
(umask 077 && echo "*:*:*:$PG_ADMIN_USER:$(cat "$PG_ADMIN_PASSWORD_FILE")" >"$PGPASSFILE")
database=pooler_$$
tool_user=pooler_$$
tool_password=secret-$$
psql_admin() {
  "$PG_BINDIR/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$PGSOCKET" -p "$PGPORT" "$@"
}

# A SCRAM verifier of few iterations: the cost of each sign-on in the burst
# is then the tools' own work, not the hash.
cheap_verifier() {  # PASSWORD
  /usr/bin/python3 - "$1" <<'EOF'
import base64, hashlib, hmac, os, sys
salt, iterations = os.urandom(16), 16
salted = hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), salt, iterations)
client = hmac.new(salted, b"Client Key", hashlib.sha256).digest()
server = hmac.new(salted, b"Server Key", hashlib.sha256).digest()
b64 = lambda data: base64.b64encode(data).decode()
print(f"SCRAM-SHA-256${iterations}:{b64(salt)}${b64(hashlib.sha256(client).digest())}:{b64(server)}")
EOF
}

# --- the repository, made directly on the server --------------------------
psql_admin -d postgres -c "CREATE DATABASE $database"
"$admin" create direct --server "host=$PGSOCKET port=$PGPORT dbname=$database" >/dev/null
printf '%s\n' "$tool_password" | "$admin" user add direct "$tool_user" --password-stdin >/dev/null
psql_admin -d postgres -c "ALTER ROLE $tool_user PASSWORD '$(cheap_verifier "$tool_password")'"
"$admin" status add direct Running 3 >/dev/null
{
  echo "class,name,severity,status_no"
  echo "Host,held,0,0"
  for ((i = 1; i <= burst_runs; i++)); do printf 'Host,b%04d,0,0\n' "$i"; done
} >"$work/objects.csv"
"$admin" object import direct "$work/objects.csv" --format csv --create-classes >/dev/null

# --- PgBouncer, and descriptors through it --------------------------------
# Started after the roles exist: its auth file holds their SCRAM verifiers.
bash "$support/pgbouncer.sh" start "$work/pooler" "$cluster_dir"
# shellcheck disable=SC1091 # written by pgbouncer.sh
. "$work/pooler/pooler.env"
descriptor() {  # NAME CONNINFO STATEMENT_TIMEOUT_MS
  (umask 077 && printf '{"kind": "postgresql", "conninfo": "%s", "statement_timeout_ms": %d}\n' \
    "$2" "$3" >"$CAWVAPI_HOME/$1.server")
}
# PgBouncer offers no channel binding, so its clients come through its
# socket, in a folder only its owner may write.
descriptor pooled "host=$POOLER_SOCKET port=$POOLER_PORT dbname=$database" 30000
descriptor pooled_short "host=$POOLER_SOCKET port=$POOLER_PORT dbname=$database" 300
descriptor pooled_tcp "host=$POOLER_HOST_TCP port=$POOLER_PORT dbname=$database sslrootcert=$PG_CA" 30000

# --- each tool through the pooler: NAME EXPECTED_EXIT COMMAND... ----------
# A tool added later gets a row of its own here.
run_case() {
  local name=$1 expected=$2 rc=0
  shift 2
  "$@" </dev/null >"$work/$name.out" 2>&1 || rc=$?
  [ "$rc" -eq "$expected" ] || fail "$name: exit $rc, not $expected: $(cat "$work/$name.out")"
}
run_case wrenfold 0 "$wrenfold" pooled "$tool_user" "$tool_password"
run_case calvorn2 0 "$calvorn" pooled Host "$tool_user" "$tool_password" b0001 5 Running
# Many updates over one sign-on, and a line of them that fails alone.
printf 'class,name,severity,status_text\nHost,b0002,4,Running\nHost,nosuch,4,Running\nHost,b0003,3,Running\n' \
  >"$work/updates.csv"
run_case cawvsend 2 env CAWV_PASSWORD="$tool_password" "$sender" pooled "$tool_user" "$work/updates.csv"
grep -qx "applied 2 of 3 updates" "$work/cawvsend.out" || fail "cawvsend: $(cat "$work/cawvsend.out")"
# Without channel binding a TCP route to the pooler cannot be trusted.
run_case wrenfold_tcp 1 "$wrenfold" pooled_tcp "$tool_user" "$tool_password"
# The admin tool's read commands: the same output as directly.
for listing in "object list" "object history|Host b0001" "changes" "check" "summary"; do
  command=${listing%%|*} more=
  [[ $listing == *"|"* ]] && more=${listing#*|}
  name=admin_${command// /_}
  # shellcheck disable=SC2086 # the words of the command and its arguments
  run_case "$name" 0 "$admin" $command pooled $more
  # shellcheck disable=SC2086
  "$admin" $command direct $more 2>&1 | sed "s/repository direct /repository pooled /" >"$work/$name.direct"
  diff -u "$work/$name.direct" "$work/$name.out" >&2 || fail "$name: differs through the pooler"
done
run_case admin_info 0 "$admin" info pooled
grep -q "kind: *server" "$work/admin_info.out" || fail "info: $(cat "$work/admin_info.out")"
got=$(psql_admin -d "$database" -c "SELECT severity, status_no, updated_by FROM cawv.objects
  WHERE name = 'b0001'")
[ "$got" = "5|3|$tool_user" ] || fail "Calvorn2's update through the pooler: $got"
got=$(psql_admin -d "$database" -c "SELECT string_agg(name || ':' || severity, ' ' ORDER BY name)
  FROM cawv.objects WHERE name IN ('b0002', 'b0003')")
[ "$got" = "b0002:4 b0003:3" ] || fail "cawvsend's updates through the pooler: $got"

run_case admin_object_set 0 "$admin" object set pooled Host held --severity 2

# --- the statement timeout, and a busy row, through the pooler -----------
# A session of its own holds the row 'held' until the test lets it go: a
# psql that reads its statements from a pipe, as they come.
mkfifo "$work/holder.sql"
"$PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h "$PGSOCKET" -p "$PGPORT" -d "$database" \
  <"$work/holder.sql" >/dev/null &
holder_pid=$!
exec 3>"$work/holder.sql"
echo "BEGIN; SELECT 1 FROM cawv.objects WHERE name = 'held' FOR UPDATE;" >&3
until [ "$(psql_admin -d "$database" -c "SELECT count(*) FROM pg_stat_activity
             WHERE datname = current_database() AND state = 'idle in transaction'")" -gt 0 ]; do
  kill -0 "$holder_pid" 2>/dev/null || fail "the session that holds the row ended"
  sleep 0.02
done
# The server's statement timeout of 300 ms ends the wait before the
# function's own lock timeout of 5 s would: SQLSTATE 57014, a storage
# failure (Calvorn2: 2), not busy (55P03, which Calvorn2 would wait out).
run_case admin_timeout 1 "$admin" object set pooled_short Host held --severity 4
grep -q "canceling statement due to statement timeout" "$work/admin_timeout.out" || fail "admin_timeout: $(cat "$work/admin_timeout.out")"
run_case calvorn2_timeout 2 "$calvorn" pooled_short Host "$tool_user" "$tool_password" held 4
# Busy after the lock timeout of 5 s, then the retry after the pause
# (shortened, and recorded when it begins) gets the row, which the holder
# lets go once that pause came; while the burst runs.
CAWV_TEST_PAUSES=$work/pauses LD_PRELOAD=$preload \
  "$calvorn" pooled Host "$tool_user" "$tool_password" held 6 Running /debug \
  </dev/null >"$work/calvorn2_busy.out" 2>&1 &
busy_pid=$!

# --- a burst of Calvorn2 runs through the pooler --------------------------
before=$(psql_admin -d "$database" -c "SELECT coalesce(max(id), 0) FROM cawv.history")
for ((i = 1; i <= burst_runs; i++)); do
  printf '%s\0%s\0%s\0%s\0%s\0b%04d\0%d\0Running\0' "$calvorn" pooled Host "$tool_user" \
    "$tool_password" "$i" $((2 + i % 5))
done | xargs -0 -n 8 -P "$burst_at_once" sh -c '"$@" </dev/null >/dev/null 2>&1' sh ||
  fail "a run of the burst did not exit 0"
# Every object of the burst changed once, with one history row each.
got=$(psql_admin -d "$database" -c "SELECT count(*) FROM cawv.objects o
  WHERE o.name ~ '^b[0-9]{4}$' AND o.status_no = 3
    AND o.severity = 2 + substr(o.name, 2)::int % 5
    AND (SELECT count(*) FROM cawv.history h WHERE h.object_id = o.id AND h.id > $before) = 1")
[ "$got" -eq "$burst_runs" ] || fail "the burst changed $got objects of $burst_runs"

for _ in $(seq 3000); do
  [ -s "$work/pauses" ] && break
  kill -0 "$busy_pid" 2>/dev/null || break
  sleep 0.02
done
echo "COMMIT;" >&3
exec 3>&-
wait "$holder_pid" || fail "the session that held the row failed"
holder_pid=
rc=0
wait "$busy_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "calvorn2_busy: exit $rc: $(cat "$work/calvorn2_busy.out")"
grep -q "rc1 = 29" "$work/calvorn2_busy.out" || fail "calvorn2_busy: never busy"
got=$(psql_admin -d "$database" -c "SELECT severity, status_no FROM cawv.objects WHERE name = 'held'")
[ "$got" = "6|3" ] || fail "the busy update: $got"
echo "PASS: through PgBouncer $(/usr/sbin/pgbouncer --version | head -n 1)"
