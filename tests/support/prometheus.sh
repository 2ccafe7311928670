#!/usr/bin/env bash
# prometheus.sh start DIR TARGET PORT | stop DIR
#
# A throwaway Prometheus for the tests of cawvweb's /metrics.
# - start: writes DIR/prometheus.yml, which scrapes http://TARGET/metrics
#   (TARGET is 127.0.0.1:PORT of the program under test) every second as the
#   job "cawvweb" and nothing else, and starts /usr/bin/prometheus (or
#   $CAWV_PROMETHEUS) listening on 127.0.0.1:PORT, its data in DIR/data, its
#   log in DIR/prometheus.log, its process number in DIR/prometheus.pid; then
#   waits until it says it is ready (at most 20 s). DIR must exist.
# - stop: stops it (SIGTERM, then SIGKILL after 10 s); nothing running is
#   fine. The caller removes DIR.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR TARGET PORT | stop DIR" >&2
  exit 2
}

[ $# -ge 2 ] || usage
what=$1
dir=$2
prometheus=${CAWV_PROMETHEUS:-/usr/bin/prometheus}

stop() {
  local pid i
  [ -s "$dir/prometheus.pid" ] || return 0
  pid=$(cat "$dir/prometheus.pid")
  rm -f "$dir/prometheus.pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    [ "$i" -eq 100 ] || sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

start() {
  local target=$1 port=$2 pid i
  [ -x "$prometheus" ] || { echo "prometheus.sh: no $prometheus" >&2; exit 1; }
  [ -d "$dir" ] || { echo "prometheus.sh: no folder $dir" >&2; exit 1; }
  cat >"$dir/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1m
scrape_configs:
  - job_name: cawvweb
    metrics_path: /metrics
    static_configs:
      - targets: ['$target']
EOF
  # Started in a session of its own, so that a test's Ctrl-C reaches it only
  # through stop.
  setsid "$prometheus" --config.file="$dir/prometheus.yml" \
    --storage.tsdb.path="$dir/data" --storage.tsdb.retention.time=1h \
    --web.listen-address="127.0.0.1:$port" --log.level=warn \
    </dev/null >"$dir/prometheus.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/prometheus.pid"
  for i in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$dir/prometheus.log" >&2
      echo "prometheus.sh: prometheus ended at its start" >&2
      rm -f "$dir/prometheus.pid"
      exit 1
    fi
    if curl -fsS --noproxy '*' -o /dev/null "http://127.0.0.1:$port/-/ready" 2>/dev/null; then
      return 0
    fi
    [ "$i" -eq 200 ] || sleep 0.1
  done
  echo "prometheus.sh: prometheus not ready after 20 s" >&2
  stop
  exit 1
}

case $what in
  start) [ $# -eq 4 ] || usage; start "$3" "$4" ;;
  stop) [ $# -eq 2 ] || usage; stop ;;
  *) usage ;;
esac
