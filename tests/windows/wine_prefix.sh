#!/usr/bin/env bash
# wine_prefix.sh start|stop PREFIX DRIVE_R
#
# start: makes the wine prefix of the Windows tests if it is not there yet
# (about 15 s, once per build folder), maps drive R: to DRIVE_R, removes
# what an earlier run may have left on drive C:, and starts a wineserver
# that outlives each tool's run, so that later runs start in about a second.
# stop: ends that wineserver.
set -euo pipefail
action=$1 prefix=$2 drive_r=$3

export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installer for a prefix that only runs console tools.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
log=$prefix.log

case $action in
  start)
    # Every wine command here runs detached from our standard output and
    # error: a wineserver started along would hold them open, and ctest
    # would wait for it.
    if [ ! -f "$prefix/system.reg" ]; then
      echo "making the wine prefix $prefix"
      wineboot --init </dev/null >"$log" 2>&1 || { cat "$log"; exit 1; }
      wineserver --wait </dev/null >>"$log" 2>&1 || true
    fi
    mkdir -p "$drive_r"
    ln -sfn "$drive_r" "$prefix/dosdevices/r:"
    rm -rf "$prefix/drive_c/VELM"
    # A server left by an interrupted run would not be persistent.
    wineserver --kill </dev/null >>"$log" 2>&1 || true
    wineserver --persistent=60 </dev/null >>"$log" 2>&1
    # The first program of a session also starts wine's own services, which
    # keep the standard output they inherit open as long as the server
    # lives. Started from here they hold nothing a test waits on.
    wine cmd.exe /c exit </dev/null >>"$log" 2>&1
    ;;
  stop)
    wineserver --kill </dev/null >>"$log" 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop PREFIX DRIVE_R" >&2
    exit 2
    ;;
esac
