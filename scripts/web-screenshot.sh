#!/usr/bin/env bash
# web-screenshot.sh [FILE]
#
# Takes the picture of cawvweb's summary page that the docs show
# (default docs/web-summary.png): builds cawvweb and cawvadmin in build-ci/,
# makes a scratch repository of readable names, a few classes at each
# severity, and has the browser test (tests/webui/web_browser_test.py, with
# CAWV_SCREENSHOT) save / at its fixed window size of 1200x800. CAWVWEB and
# CAWVADMIN name other programs to use instead, and then nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
file=${1:-$root/docs/web-summary.png}
case $file in /*) ;; *) file=$PWD/$file ;; esac

if [ -z "${CAWVWEB:-}" ] || [ -z "${CAWVADMIN:-}" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$(($(nproc) < 6 ? $(nproc) : 6))" --target cawvweb cawvadmin >/dev/null
fi
export CAWVWEB=${CAWVWEB:-$root/build-ci/web/cawvweb}
export CAWVADMIN=${CAWVADMIN:-$root/build-ci/admin/cawvadmin}
CAWV_SCREENSHOT=$file /usr/bin/python3 "$root/tests/webui/web_browser_test.py"
