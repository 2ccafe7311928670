#!/usr/bin/env bash
# bench.sh [--quick] [--runs N] [--rounds N] [--out DIR] [--keep-work]
#
# Measures Calvorn2, Wrenfold and the local store against the sqlite3 CLI
# and a throwaway PostgreSQL server doing the same work, the tools also on
# server repositories of that same server, cawvweb's answers, and writes
# results.md (every figure, what it is compared with, the ratio, the target
# and whether it is met) and two plots into the results folder (default
# bench/results/, not committed). Every comparison runs as interleaved
# pairs (cawv-pairs: A, B, A, B ...) and gives the median of the per-pair
# ratios with its spread; hyperfine gives the absolute tables. See
# docs/benchmarks.md.
#
#   --quick      repositories of 1k and 100k objects only (no 1M)
#   --runs N     timed runs (pairs) per command (default 40; the slow import fewer)
#   --rounds N   rounds of each burst (default 3)
#   --out DIR    results folder
#   --keep-work  keep the repositories and data in DIR/work.* afterwards
#
# Runs as root or as a normal user; as root, the PostgreSQL server runs as
# the user postgres. No server or other process outlives the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
runs=40
rounds=3
out=$root/bench/results
keep=0
# shellcheck disable=SC2034  # the parts use the options
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --runs) runs=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --out) out=$2; shift ;;
    --keep-work) keep=1 ;;
    -h | --help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case $runs in '' | *[!0-9]* | 0 | 1) echo "bench.sh: --runs wants a number from 2" >&2; exit 2 ;; esac
case $rounds in '' | *[!0-9]* | 0) echo "bench.sh: --rounds wants a number from 1" >&2; exit 2 ;; esac

say() { printf '\n== %s\n' "$*"; }

# The parts, in this order; each one uses what those before it set up.
for part in setup local postgres updates import listings read_pages bursts fleet sender web report; do
  # shellcheck source=/dev/null
  source "$root/scripts/bench/$part.sh"
done
