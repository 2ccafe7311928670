#!/usr/bin/env bash
# package.sh [OUTDIR]
#
# Builds the Debian packages of the project: a Release build without the
# tests in build-package/, then `cpack -G DEB` into OUTDIR (default
# build-package/packages). Prints the path of each .deb it made.
#   libcawvapi0      the client library libcawvapi.so.0 and its server store
#                    module libcawvapi-server.so.0
#   cawv-tools       Calvorn2, Wrenfold, cawvsend and cawvadmin (needs libcawvapi0)
#   libcawvapi-dev   headers, pkg-config and CMake files (needs libcawvapi0)
# Needs cmake, dpkg-dev (dpkg-shlibdeps) and the build's own packages
# (scripts/deps.sh linux).
#
# CAWV_PACKAGE_TREE=DIR builds in DIR instead of build-package/, with the
# same settings; scripts/test.sh gives it build-bench, the Release build of
# the benchmark that it runs next, so that both use one build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${CAWV_PACKAGE_TREE:-"$root/build-package"}
out=${1:-"$root/build-package/packages"}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "package.sh: $tool not found (install cmake and dpkg-dev)" >&2
    exit 1
  fi
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCAWV_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# Only this run's packages are listed, not those of an earlier one.
rm -f "$out"/*.deb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"

shopt -s nullglob
debs=("$out"/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "package.sh: cpack made no package" >&2
  exit 1
fi
printf '%s\n' "${debs[@]}"
