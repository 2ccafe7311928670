#!/usr/bin/env bash
# Builds the tools, makes a small demonstration repository in
# build/demo-home and runs the tools against it, showing their traces and
# exit codes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh linux

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
bin=build

export CAWVAPI_HOME="$PWD/build/demo-home"
rm -rf "$CAWVAPI_HOME"
admin="$bin/admin/cawvadmin"

run() {
  echo
  echo "\$ $*"
  set +e
  "$@" </dev/null
  local rc=$?
  set -e
  echo "[exit code $rc]"
}

echo "== a demonstration repository in $CAWVAPI_HOME"
"$admin" create demo
printf 'secret\n' | "$admin" user add demo alice --password-stdin
"$admin" class add demo Host
"$admin" object add demo Host host1
"$admin" object add demo Host host2
"$admin" status add demo Running 3
"$admin" status add demo Stopped 4

echo
echo "== Wrenfold: a good password, then a wrong one"
run "$bin/conncheck/Wrenfold" demo alice secret /debug
run "$bin/conncheck/Wrenfold" demo alice wrong /debug

echo
echo "== Calvorn2: set host1 to Critical Red, status Running"
run "$bin/statustool/Calvorn2" demo Host alice secret host1 5 Running /debug
run "$admin" object show demo Host host1
run "$admin" object history demo Host host1

echo
echo "== Calvorn2: an unknown object, then a wrong password"
run "$bin/statustool/Calvorn2" demo Host alice secret nosuchhost 5 /debug
run "$bin/statustool/Calvorn2" demo Host alice wrong host1 5 /debug
