#!/usr/bin/env bash
# Makes sure the Debian packages that the build and the tests need are
# present: installs the missing ones as root, otherwise names them and fails.
set -euo pipefail

packages=(cmake g++ make pkg-config libsqlite3-dev libsodium-dev libcli11-dev
          nlohmann-json3-dev libgtest-dev libgmock-dev clang-format)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" </dev/null
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
