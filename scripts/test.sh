#!/usr/bin/env bash
# Builds everything twice (warnings as errors; then ASan+UBSan), checks the
# formatting and runs every test in both builds; then builds the Windows
# executables and tests them under wine (scripts/test-windows.sh); last,
# short runs of the fuzz targets (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)

echo "== formatting"
git ls-files '*.h' '*.cc' | xargs clang-format --dry-run --Werror

for preset in ci asan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$jobs"
done

scripts/test-windows.sh

# Short runs of the fuzz targets (scripts/fuzz.sh SECONDS for long ones).
scripts/fuzz.sh "${CAWV_FUZZ_SECONDS:-45}"
