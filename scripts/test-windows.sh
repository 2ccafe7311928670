#!/usr/bin/env bash
# Builds the 32-bit Windows executables twice, for a cdecl and for a stdcall
# CAWVAPI.dll, and tests each build: the import tables of Calvorn2.exe and
# Wrenfold.exe, and both tools under wine against our own CAWVAPI.dll. The
# tests are those of the label "windows" in the Linux build "windows-tests".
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
        i686-w64-mingw32-objdump wine wineserver wineboot)
absent=()
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || absent+=("$tool")
done
[ ${#absent[@]} -eq 0 ] || not_run "missing ${absent[*]}"
# Debian's wine runs 32-bit programs only with the loader of wine32:i386.
[ -x /usr/lib/wine/wine ] || not_run "wine cannot run 32-bit programs (install wine32:i386)"

jobs=$(nproc)
for preset in windows-i686 windows-i686-stdcall; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== build: windows-tests"
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests -j "$jobs"

for build in build-windows build-windows-stdcall; do
  echo "== tests: windows-tests on $build"
  CAWV_WINDOWS_BIN_DIR="$PWD/$build/bin" ctest --preset windows-tests -j "$jobs"
done
