#!/usr/bin/env bash
# Builds everything twice (warnings as errors; then ASan+UBSan), checks the
# formatting and runs every test in both builds; then builds the Windows
# executables and tests them under wine (scripts/test-windows.sh); last,
# short runs of the fuzz targets (scripts/fuzz.sh). Its last line sums up
# every configuration that ran: "N passed, M failed" (and skipped, if any),
# also when one of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)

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
  local tests failed skipped fuzz_passed=0 fuzz_failed=0
  tests=$(junit_sum tests)
  failed=$(junit_sum failures)
  skipped=$(($(junit_sum skipped) + $(junit_sum disabled)))
  if [ -e "$CAWV_TEST_RESULTS/fuzz.log" ]; then
    fuzz_passed=$(grep -c '^fuzz [^ ]*: passed' "$CAWV_TEST_RESULTS/fuzz.log" || true)
    fuzz_failed=$(grep -c '^fuzz [^ ]*: FAILED' "$CAWV_TEST_RESULTS/fuzz.log" || true)
  fi
  local passed=$((tests - failed - skipped + fuzz_passed))
  failed=$((failed + fuzz_failed))
  local line="$passed passed, $failed failed"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
  echo "$line"
  rm -rf "$CAWV_TEST_RESULTS"
}
trap summary EXIT

echo "== formatting"
git ls-files '*.h' '*.cc' | xargs clang-format --dry-run --Werror

for preset in ci asan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$jobs" --output-junit "$CAWV_TEST_RESULTS/$preset.xml"
done

scripts/test-windows.sh

# Short runs of the fuzz targets (scripts/fuzz.sh SECONDS for long ones).
scripts/fuzz.sh "${CAWV_FUZZ_SECONDS:-45}" 2>&1 | tee "$CAWV_TEST_RESULTS/fuzz.log"
