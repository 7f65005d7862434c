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

"$(dirname "$0")/install_packages.sh" "${packages[@]}"
