# shellcheck shell=bash
# scripts/bench/fleet.sh, sourced by scripts/bench.sh after bursts.sh: The
# fleet figures: bursts of 256 and 1,000 Calvorn2 runs on srv-100k, directly
# and through a PgBouncer in transaction pooling mode with SCRAM
# (tests/support/pgbouncer.sh, 20 server connections), each checked as the
# server bursts are. --quick runs the 256 through PgBouncer only.
say "PgBouncer in front of the cluster: transaction pooling, SCRAM, its Unix socket"
# What tests/support/pgbouncer.sh reads of a cluster, for this one.
(umask 077 && printf '%s\n' "$pg_admin_password" >"$pg_dir/client/admin.password")
mkdir -m 0700 "$work/bench-cluster"
cat >"$work/bench-cluster/cluster.env" <<EOF
PGHOST_TCP=127.0.0.1
PGPORT=$pg_port
PGSOCKET=$pg_dir/socket
PG_ADMIN_USER=cawv_admin
PG_ADMIN_PASSWORD_FILE=$pg_dir/client/admin.password
PG_CA=
PG_BINDIR=$pg_bin
EOF
pooler_dir=$work/pooler
bash "$root/tests/support/pgbouncer.sh" start "$pooler_dir" "$work/bench-cluster"
rm -f "$pg_dir/client/admin.password"
# shellcheck disable=SC1091 # written by pgbouncer.sh
. "$pooler_dir/pooler.env"
pooler_pid() { cat "$(cat "$pooler_dir/pooler")/pgbouncer.pid"; }
# srv-100k's database through the pooler's socket.
(umask 077 && printf '{"kind": "postgresql", "conninfo": "host=%s port=%s dbname=srv_100k"}\n' \
  "$POOLER_SOCKET" "$POOLER_PORT" >"$CAWVAPI_HOME/psrv-100k.server")

burst_label[s1000]="server: 1,000 runs on 1,000 objects"
burst_label[p256]="through PgBouncer: 256 runs on 256 objects"
burst_label[p1000]="through PgBouncer: 1,000 runs on 1,000 objects"
fleet_bursts=(plone p256)
[ "$quick" -eq 1 ] || fleet_bursts+=(s1000 p1000)
for b in "${fleet_bursts[@]}"; do
  case $b in
    s*) burst_on server ;;
    *) burst_on pooler ;;
  esac
  case $b in
    plone) burst_commands "$work/$b.cmd" 3001 1 0 ;;
    p256) burst_commands "$work/$b.cmd" 4001 256 0 ;;
    s1000) burst_commands "$work/$b.cmd" 10001 1000 0 ;;
    p1000) burst_commands "$work/$b.cmd" 20001 1000 0 ;;
  esac
  run_burst "$b"
done
