#!/usr/bin/env bash
# systemd_units_test.sh SOURCE_DIR CALVORN2 CAWVSEND [CAWVWEB]
#
# `systemd-analyze verify` over the units that we ship or give: the status
# page's packaging/systemd/cawvweb@.service, and the timers and services of
# docs/cron.md, taken from the doc itself (each ```ini block whose first
# line is "# /etc/systemd/system/NAME"). Each is copied into a scratch
# folder with its programs pointed at the built ones, since verify wants
# every ExecStart to exist; without cawvweb, a stand-in of that name.
# verify exits 0 on an unknown key or a misspelt one, so any line it prints
# fails the test too.
# Exit 0 passed, 77 skipped (systemd-analyze missing), else failed.
set -euo pipefail

source_dir=$1
calvorn2=$2
cawvsend=$3
cawvweb=${4:-}

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze not found"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cawv-units.XXXXXX")
passed=0
trap 'if [ "$passed" -eq 1 ]; then rm -rf "$work"; else echo "scratch directory kept: $work" >&2; fi' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

units=$work/units
mkdir -p "$units"
if [ -z "$cawvweb" ]; then
  cawvweb=$work/cawvweb
  cp /bin/true "$cawvweb"
fi
sed "s|/usr/bin/cawvweb|$cawvweb|" "$source_dir/packaging/systemd/cawvweb@.service" \
  >"$units/cawvweb@.service"

awk -v dir="$units" '
  /^```ini/ { inblock = 1; out = ""; next }
  /^```/ { if (out != "") close(out); inblock = 0; out = ""; next }
  inblock && out == "" && /^# \/etc\/systemd\/system\/[^ \/]+$/ {
    name = $2
    sub(".*/", "", name)
    out = dir "/" name
  }
  inblock && out != "" { print > out }
' "$source_dir/docs/cron.md"
sed -i -e "s|/usr/bin/Calvorn2|$calvorn2|" -e "s|/usr/bin/cawvsend|$cawvsend|" "$units"/*

for unit in calvorn2-web1.service calvorn2-web1.timer cawvsend-prod.service cawvsend-prod.timer; do
  [ -f "$units/$unit" ] || fail "docs/cron.md gives no $unit"
done

# The man pages the units name are not installed here.
if ! systemd-analyze verify --man=no "$units"/* >"$work/verify.log" 2>&1 ||
   [ -s "$work/verify.log" ]; then
  fail "systemd-analyze verify: $(cat "$work/verify.log")"
fi
passed=1
echo "passed: $(cd "$units" && echo *)"
