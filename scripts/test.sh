#!/usr/bin/env bash
# Builds everything twice (warnings as errors; then ASan+UBSan), checks the
# formatting and runs every test in both builds; then builds the Windows
# executables and tests them under wine (scripts/test-windows.sh); then
# runs the scripts that the README and docs give users (the demo, the
# Debian packages, the benchmark in its quick form); last, short runs of the fuzz targets
# (scripts/fuzz.sh). Its last line sums up every configuration that ran:
# "N passed, M failed" (and skipped, if any), also when one of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
# The tests wait on servers, timeouts and one another more than they
# compute: twice as many at once as there are cores.
test_jobs=$((jobs * 2))

# Each configuration leaves its results here: CTest's JUnit files, and the
# fuzz targets' verdict lines.
CAWV_TEST_RESULTS=$(mktemp -d)
export CAWV_TEST_RESULTS

# The sum of a testsuite attribute over every JUnit file.
junit_sum() {
  local attribute=$1 total=0 value file
  for file in "$CAWV_TEST_RESULTS"/*.xml; do
    [ -e "$file" ] || continue
    value=$(tr '\n' ' ' <"$file" | grep -o '<testsuite [^>]*' |
      grep -o "[[:space:]]$attribute=\"[0-9]*\"" | grep -o '[0-9][0-9]*' | head -n 1)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

summary() {
  # The command's own status: a step that failed outside any test (a build,
  # the formatting) stopped the run, and counts as a failure of its own.
  local status=$?
  local tests failed skipped verdicts_passed=0 verdicts_failed=0
  tests=$(junit_sum tests)
  failed=$(junit_sum failures)
  skipped=$(($(junit_sum skipped) + $(junit_sum disabled)))
  # The verdict lines of the fuzz targets and of the documented scripts.
  local log
  for log in "$CAWV_TEST_RESULTS/fuzz.log" "$CAWV_TEST_RESULTS/scripts.log"; do
    [ -e "$log" ] || continue
    verdicts_passed=$((verdicts_passed + $(grep -c '^[a-z]* [^ ]*: passed' "$log" || true)))
    verdicts_failed=$((verdicts_failed + $(grep -c '^[a-z]* [^ ]*: FAILED' "$log" || true)))
  done
  local passed=$((tests - failed - skipped + verdicts_passed))
  failed=$((failed + verdicts_failed))
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    echo "the test command stopped early (exit status $status)"
    failed=1
  fi
  local line="$passed passed, $failed failed"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
  echo "$line"
  rm -rf "$CAWV_TEST_RESULTS"
}
trap summary EXIT

echo "== formatting"
git ls-files '*.h' '*.cc' | xargs clang-format --dry-run --Werror
git ls-files '*.sh' completions/ | xargs shellcheck

echo "== build: ci"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
# The ASan tree builds while the ci tests run, since those wait on servers
# and pauses more than they compute; its output follows theirs.
cmake --preset asan >/dev/null
asan_log=$(mktemp)
cmake --build --preset asan -j "$jobs" >"$asan_log" 2>&1 &
asan_build=$!
echo "== tests: ci"
ci_status=0
ctest --preset ci -j "$test_jobs" --output-junit "$CAWV_TEST_RESULTS/ci.xml" || ci_status=$?
echo "== build: asan"
asan_status=0
wait "$asan_build" || asan_status=$?
cat "$asan_log"
rm -f "$asan_log"
[ "$ci_status" -eq 0 ] || exit "$ci_status"
[ "$asan_status" -eq 0 ] || exit "$asan_status"
echo "== tests: asan"
# The sanitizers look for what our code does wrong in memory and in
# arithmetic; a test that runs the same code hundreds of times in processes
# of their own (the bursts of Calvorn2 runs, the fail-over, the writers
# killed at random) or that checks packaging adds nothing there but
# process starts, which cost several times as much in this tree. So do the
# status page's tests through a real browser and a real Prometheus: they
# check what those make of the pages and the metrics, whose code the
# sanitizers see run by the Web tests, and the browser's own work is most
# of their cost. Those run in the ci tree only.
asan_skipped='ConcurrentRunsOnDifferentObjectsLoseNothing|PgClusterFailover|CrashSafetyTest|InstallPackages|WebBrowser|WebPrometheus'
ctest --preset asan -j "$test_jobs" -E "$asan_skipped" --output-junit "$CAWV_TEST_RESULTS/asan.xml"

scripts/test-windows.sh

# The scripts of the README and docs, as a user runs them (the test
# DocsCommands checks that they are run here as written). A failure is
# counted and the others still run.
scripts_failed=0
documented() {
  echo "== $*"
  if "$@"; then
    echo "script $1: passed" >>"$CAWV_TEST_RESULTS/scripts.log"
  else
    echo "script $1: FAILED" >>"$CAWV_TEST_RESULTS/scripts.log"
    scripts_failed=1
  fi
}
# The demo runs the tools of build-ci, which is the default preset's
# build with -Werror; the packages are built in the benchmark's tree, a
# Release build without tests like theirs, so that the benchmark's own
# configure and build then have little left to do (the -Werror of the
# packages' configure stays in that tree's cache).
export CAWV_DEMO_TREE=$PWD/build-ci
export CAWV_PACKAGE_TREE=$PWD/build-bench
documented scripts/demo.sh
documented scripts/package.sh
# The quick form: the full run adds repositories of 1M objects, whose
# figures fail nothing either. Here every comparison and burst runs, with
# fewer pairs and one round of each burst.
documented scripts/bench.sh --quick --runs 10 --rounds 1

# Short runs of the fuzz targets (scripts/fuzz.sh SECONDS for long ones).
scripts/fuzz.sh "${CAWV_FUZZ_SECONDS:-15}" 2>&1 | tee "$CAWV_TEST_RESULTS/fuzz.log"
[ "$scripts_failed" -eq 0 ]
