#!/usr/bin/env bash
# Installs what the two Windows builds need, where it is missing: the mingw-w64 cross compilers
# (POSIX thread model, so std::thread and std::mutex work), zlib for mingw, Wine for running the
# x86-64 build, and the tools that fetch and unpack Debian's OpenSSL source package. Then builds
# (or reuses from the cache) static libcrypto and GoogleTest for both targets.
#
# Usage: scripts/setup_windows.sh [--no-deps]
#   --no-deps  install the packages only; skip the OpenSSL and GoogleTest builds.
# The dependency cache lives in ${SUMRIX_DEPS_CACHE:-/var/cache/sumrix-deps}.
set -euo pipefail
cd "$(dirname "$0")/.."

build_deps=1
[ "${1:-}" = "--no-deps" ] && build_deps=0

packages=(
  cmake ninja-build file
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  libz-mingw-w64-dev
  wine64
  googletest
  dpkg-dev perl make patch
)

scripts/install_packages.sh "${packages[@]}"

# Debian ships both thread models of the cross compilers; the plain names are alternatives that
# may point at the win32 one, which lacks std::thread. The toolchain files name the -posix
# compilers directly, so nothing here depends on the alternative chosen.

if [ "$build_deps" -eq 1 ]; then
  for target in x86_64 i686; do
    scripts/build_openssl_mingw.sh "$target"
    scripts/build_gtest_mingw.sh "$target"
  done
fi
