# shellcheck shell=bash disable=SC2034 # $failed is read by the check that sources this
# Sourced by the docs checks: how they report, and what the man page checks
# need.
#
# skip: exit 77 (CTest's skipped), which under CI=true is a failure instead.
# fail: note a failure and go on; the check ends with exit 1 if $failed is 1.

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAILED (CI=true): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# man, and the pages built into DIR.
need_pages() {
  local dir=$1
  command -v man >/dev/null || skip "man is not installed (Debian packages man-db, groff-base)"
  [[ -n $dir && -f $dir/cawvadmin.1 ]] ||
    skip "the man pages were not built: scdoc is not installed (Debian package scdoc); reconfigure after installing it"
}
