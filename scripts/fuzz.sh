#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, build-fuzz/) and runs each for
# SECONDS (default 60), two at a time, from the seed corpus in
# tests/fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/,
# findings (crash-*, leak-*, timeout-*) to build-fuzz/findings/<target>/.
# Long run: scripts/fuzz.sh 3600
#
# Without clang or libFuzzer it prints "fuzz tests NOT RUN:" and the reason,
# then fails when CI=true and only warns otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=${CAWV_FUZZ_JOBS:-2}

not_run() {
  echo "fuzz tests NOT RUN: $*" >&2
  if [ "${CI:-}" = true ]; then
    exit 1
  fi
  exit 0
}

command -v clang++ >/dev/null || not_run "clang++ is missing (install clang libclang-rt-14-dev)"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cc"
clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" 2>"$probe/log" ||
  not_run "clang++ cannot link libFuzzer (install libclang-rt-14-dev): $(head -c 300 "$probe/log")"

echo "== build: fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

targets=(calvorn2_params wrenfold_args faults import_csv import_jsonl)
bin=build-fuzz/tests/fuzz
echo "== fuzz: ${#targets[@]} targets, ${seconds} s each, $parallel at a time"
run_one() {
  local t=$1 work=build-fuzz/corpus/$1 found=build-fuzz/findings/$1 left=$seconds runs=0 chunk
  # Inputs of up to 4 KiB, but a JSON line of up to 1 MiB: deep nesting and
  # long values only show on lines that large.
  local max_len=4096
  if [ "$t" = import_jsonl ]; then
    max_len=1048576
  fi
  mkdir -p "$work" "$found"
  # A long run goes in pieces of at most 10 minutes, each a new process
  # that starts from the corpus so far: Calvorn2 keeps every log file that
  # a repeated "/log" replaced open until it exits, so one process running
  # input after input grows without end.
  while [ "$left" -gt 0 ]; do
    chunk=$((left < 600 ? left : 600))
    left=$((left - chunk))
    # -timeout: an input that takes 10 s is a hang, a finding like a crash.
    if ! "$bin/fuzz_$t" -max_total_time="$chunk" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 -artifact_prefix="$found/" "$work" "tests/fuzz/corpus/$t" \
         >"build-fuzz/fuzz-$t.log" 2>&1; then
      echo "fuzz $t: FAILED; log build-fuzz/fuzz-$t.log, input in $found/" >&2
      tail -40 "build-fuzz/fuzz-$t.log" >&2
      return 1
    fi
    runs=$((runs + $(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "build-fuzz/fuzz-$t.log" | grep -o '[0-9]*$')))
  done
  echo "fuzz $t: passed ($runs runs)"
}
export -f run_one
export seconds bin
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
echo "fuzz: all ${#targets[@]} targets passed"
