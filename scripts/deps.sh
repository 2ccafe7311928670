#!/usr/bin/env bash
# deps.sh [all|build|linux|windows|bench]
#
# Makes sure the Debian packages that the build and the tests need are
# present: installs the missing ones as root, otherwise names them.
# - build: the Linux build alone (scripts/demo.sh): compilers, CMake and the
#   libraries the tools and the client library link. Missing and not
#   installable: fails.
# - linux: the Linux build and its tests, with the PostgreSQL server, client,
#   libpq and openssl for the throwaway cluster of the tests
#   (tests/support/pg_cluster.sh), pgbouncer for the tests through a pooler
#   (tests/support/pgbouncer.sh), scdoc and man for the man pages and their
#   check, dpkg-dev for the Debian packages, lintian to check them,
#   systemd for systemd-analyze, which checks the units, Chromium with its
#   driver and Selenium for the browser test of cawvweb, Prometheus (and
#   curl) for the test of its metrics (tests/webui). Missing and not
#   installable: fails.
# - windows: the MinGW-w64 cross toolchain and wine (32-bit), for the
#   Windows build and its tests, and zip for its deploy archive. Best effort: when they cannot be installed
#   this says why and still succeeds; scripts/test-windows.sh then reports
#   its tests as not run.
# - bench: what scripts/bench.sh needs besides the Linux build (hyperfine,
#   gnuplot, the sqlite3 client, GNU time, wrk for cawvweb's load), with the linux ones (PgBouncer
#   for the fleet bursts among them).
#   Missing and not installable: fails.
# - all (the default): linux and windows.
set -euo pipefail

what=${1:-all}

build_packages=(cmake g++ make pkg-config libsqlite3-dev libsodium-dev libcli11-dev
                nlohmann-json3-dev libcsv-dev libpq-dev libutf8proc-dev libgtest-dev libgmock-dev
                libmicrohttpd-dev)
linux_packages=("${build_packages[@]}" clang-format shellcheck clang libclang-rt-14-dev postgresql
                postgresql-client pgbouncer openssl scdoc man-db groff-base dpkg-dev file lintian
                systemd chromium chromium-driver python3-selenium prometheus curl)
bench_packages=(hyperfine gnuplot-nox sqlite3 time wrk)
# cawvsend.exe is built with the header-only CLI11 and nlohmann-json.
windows_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 zip unzip
                  libcli11-dev nlohmann-json3-dev)

export DEBIAN_FRONTEND=noninteractive

missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

required() {
  local missing
  mapfile -t missing < <(missing_of "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq </dev/null
    apt-get install -y -qq "${missing[@]}" </dev/null
  else
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

windows() {
  local missing
  mapfile -t missing < <(missing_of "${windows_packages[@]}")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "not installed, so the Windows build cannot be tested: ${missing[*]}" >&2
    echo "install them with: sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
         "sudo apt-get install ${missing[*]}" >&2
    return 0
  fi
  echo "installing for the Windows build: ${missing[*]}"
  # wine32 is a package of the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  if ! { apt-get update -qq </dev/null &&
         apt-get install -y -qq "${missing[@]}" </dev/null; }; then
    echo "could not install: ${missing[*]}" >&2
  fi
  return 0
}

case $what in
  all) required "${linux_packages[@]}"; windows ;;
  build) required "${build_packages[@]}" ;;
  linux) required "${linux_packages[@]}" ;;
  bench) required "${linux_packages[@]}" "${bench_packages[@]}" ;;
  windows) windows ;;
  *) echo "usage: $0 [all|build|linux|windows|bench]" >&2; exit 2 ;;
esac
