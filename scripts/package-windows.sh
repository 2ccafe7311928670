#!/usr/bin/env bash
# scripts/package-windows.sh [OUTDIR]
#
# Builds the 32-bit Windows tools (preset windows-i686, build-windows/) and
# makes the package that ships them: cawv-tools-<version>-win32.zip with
# the folder cawv-tools-<version>/ holding Calvorn2.exe, Wrenfold.exe and
# cawvsend.exe, stripped and with their version resources, INSTALL.txt and
# SHA256SUMS.txt, the executables' checksums in the format of sha256sum. No
# DLL is in it: the tools use the platform's own CAWVAPI.dll. The zip is made
# in build-windows/package/ and copied to OUTDIR when one is given; its path
# is the last line printed.
#
# Needs the MinGW-w64 toolchain (scripts/deps.sh windows, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: $0 [OUTDIR]" >&2
  exit 2
fi
for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-windres i686-w64-mingw32-strip; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool not found: install the toolchain with scripts/deps.sh windows" >&2
    exit 1
  fi
done

jobs=$(nproc)
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$jobs" --target windows_package >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build-windows/CMakeCache.txt)
zip=build-windows/package/cawv-tools-$version-win32.zip
[ -f "$zip" ] || { echo "$0: $zip was not made" >&2; exit 1; }
if [ $# -eq 1 ]; then
  mkdir -p "$1"
  cp "$zip" "$1/"
  zip=$1/$(basename "$zip")
fi
echo "$zip"
