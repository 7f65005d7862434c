#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where they are missing.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libssl-dev openssl libxxhash-dev liburing-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev python3 python3-pytest
  xxhash coreutils rhash
  clang-format shellcheck lldb strace
  dpkg-dev man-db groff-base lintian
  dbus-daemon dbus-bin python3-dbus python3-gi
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
