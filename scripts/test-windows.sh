#!/usr/bin/env bash
# Builds the 32-bit Windows executables once (preset windows-i686), with our
# test CAWVAPI.dll twice beside them, for cdecl and for stdcall operations,
# each in a folder of its own (build-windows/testdll/cdecl, .../stdcall),
# and the package (scripts/package-windows.sh). Then it runs the tests of
# the label "windows" in the Linux build "windows-tests" once per DLL: the
# same Calvorn2.exe, Wrenfold.exe and cawvsend.exe, their import tables, the tools under
# wine, and the package's content.
#
# Without the MinGW-w64 toolchain or wine (scripts/deps.sh installs them as
# root) it prints "Windows tests NOT RUN: ..." and then fails when CI=true,
# and only warns otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows

not_run() {
  echo "Windows tests NOT RUN: $*" >&2
  if [ "${CI:-}" = true ]; then
    exit 1
  fi
  exit 0
}

needed=(i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix i686-w64-mingw32-dlltool
        i686-w64-mingw32-objdump i686-w64-mingw32-windres i686-w64-mingw32-strip unzip
        wine wineserver wineboot)
absent=()
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || absent+=("$tool")
done
[ ${#absent[@]} -eq 0 ] || not_run "missing ${absent[*]}"
# Debian's wine runs 32-bit programs only with the loader of wine32:i386.
[ -x /usr/lib/wine/wine ] || not_run "wine cannot run 32-bit programs (install wine32:i386)"

jobs=$(nproc)
# The wine tests wait on wine more than they compute: twice as many at once
# as there are cores, as scripts/test.sh runs the others.
test_jobs=$((jobs * 2))
echo "== build: windows-i686 and its package"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$jobs"
scripts/package-windows.sh

echo "== build: windows-tests"
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests -j "$jobs"

for convention in cdecl stdcall; do
  echo "== tests: windows-tests against the $convention CAWVAPI.dll"
  junit=()
  if [ -n "${CAWV_TEST_RESULTS:-}" ]; then
    junit=(--output-junit "$CAWV_TEST_RESULTS/windows-$convention.xml")
  fi
  CAWV_WINDOWS_DLL_DIR="$PWD/build-windows/testdll/$convention" \
    CAWV_WINDOWS_DLL_CONVENTION=$convention \
    ctest --preset windows-tests -j "$test_jobs" "${junit[@]}"
done
