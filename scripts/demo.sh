#!/usr/bin/env bash
# Builds the tools, makes a small demonstration repository in
# build/demo-home and runs the tools against it, showing their traces and
# exit codes.
#
# CAWV_DEMO_TREE=DIR runs the tools of DIR instead, a build tree of the
# default preset's build type that is already built (scripts/test.sh gives
# it build-ci, whose flags differ from the default ones only by -Werror);
# then nothing is configured or built here.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${CAWV_DEMO_TREE:-}" ]; then
  bin=$CAWV_DEMO_TREE
  echo "== the tools of $bin, already built"
else
  scripts/deps.sh build

  # The build's own output goes to a log; its progress stays on one line, and
  # the log is shown when the build fails.
  log=build/demo-build.log
  mkdir -p build
  echo "== building into build/ (a few minutes on a fresh machine; log in $log)"
  cmake --preset default >"$log" 2>&1 || { cat "$log"; exit 1; }
  if ! cmake --build --preset default -j "$(nproc)" 2>&1 | tee -a "$log" |
    while IFS= read -r line; do
      case $line in
        '['*'%]'*)
          percent=${line%%%]*}
          percent=${percent//[^0-9]/}
          if [ -t 1 ]; then
            printf '\r   %3d%%' "$percent"
          elif [ $((percent / 10)) -gt "${shown:--1}" ]; then
            shown=$((percent / 10))  # a line per tenth through a pipe
            echo "   $percent%"
          fi
          ;;
      esac
    done; then
    echo
    tail -n 40 "$log"
    exit 1
  fi
  echo
  bin=build
fi
mkdir -p build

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
