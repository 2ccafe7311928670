#!/usr/bin/env bash
# package.sh [OUTDIR]
#
# Builds the Debian packages of the project: a Release build without the
# tests in build-package/, then `cpack -G DEB` into OUTDIR (default
# build-package/packages). Prints the path of each .deb it made.
#   libcawvapi0      the client library libcawvapi.so.0 and its server store
#                    module libcawvapi-server.so.0
#   cawv-tools       Calvorn2, Wrenfold, cawvsend and cawvadmin, their man
#                    pages and completions, the README and docs/, the log
#                    folder /var/log/velm (needs libcawvapi0)
#   libcawvapi-dev   headers, pkg-config and CMake files (needs libcawvapi0)
#   cawv-web         cawvweb, its page assets and cawvweb@.service, when the
#                    tree has cawvweb (needs libcawvapi0)
# The build is hardened (cmake/Hardening.cmake); each program and library
# packaged is checked for it: bound at start-up (BIND_NOW) and, where it
# calls a checked function at all, built with _FORTIFY_SOURCE.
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
# Hardening: every ELF file of the packages binds all symbols at start-up,
# and the tools and the library call the checked (__*_chk) variants of the
# string and I/O functions.
elves=$(mktemp -d)
trap 'rm -rf "$elves"' EXIT
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$elves"
done
fortified=0
while IFS= read -r -d '' file; do
  # Whole outputs: grep -q would end a pipe early, which pipefail reports.
  dynamic=$(readelf -d "$file" 2>/dev/null) || continue
  if ! grep -q '(FLAGS).*BIND_NOW' <<<"$dynamic"; then
    echo "package.sh: ${file#"$elves"} is not linked with -z now" >&2
    exit 1
  fi
  if grep -q '__[a-z_]*_chk@' <<<"$(readelf -W --dyn-syms "$file")"; then
    fortified=$((fortified + 1))
  fi
done < <(find "$elves" -type f -print0)
if [ "$fortified" -eq 0 ]; then
  echo "package.sh: no packaged program calls a fortified function" >&2
  exit 1
fi
printf '%s\n' "${debs[@]}"
