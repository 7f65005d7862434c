#!/usr/bin/env bash
# Builds GoogleTest (gtest, gtest_main, gmock, gmock_main) for a Windows target from Debian's
# googletest sources under /usr/src/googletest, with the project's mingw toolchain file, and
# caches the installed result outside the repository. A cached build is reused.
#
# Usage: scripts/build_gtest_mingw.sh x86_64|i686
#
# Cache layout, under ${SUMRIX_DEPS_CACHE:-/var/cache/sumrix-deps}:
#   googletest/<debian version>/<triple>/          include/, lib/*.a, lib/cmake/GTest, .complete
#   googletest/current-<triple> -> <debian version>/<triple>   what the toolchain files use
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

target="${1:-}"
case "$target" in
  x86_64 | i686) triple="$target-w64-mingw32" ;;
  *) echo "usage: $0 x86_64|i686" >&2; exit 2 ;;
esac

cache="${SUMRIX_DEPS_CACHE:-/var/cache/sumrix-deps}"
jobs="${SUMRIX_JOBS:-2}"
src=/usr/src/googletest
version="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)"
if [ -z "$version" ] || [ ! -e "$src/CMakeLists.txt" ]; then
  echo "build_gtest_mingw: Debian's googletest sources are missing; run scripts/setup_windows.sh" >&2
  exit 1
fi

prefix="$cache/googletest/$version/$triple"
current="$cache/googletest/current-$triple"
if [ -e "$prefix/.complete" ]; then
  ln -sfn "$version/$triple" "$current"
  echo "build_gtest_mingw: cached $prefix"
  exit 0
fi

started=$SECONDS
mkdir -p "$cache/googletest"
build="$(mktemp -d "$cache/googletest/build-$triple.XXXXXX")"
trap 'rm -rf "$build"' EXIT

# Static libraries with the static runtime flags of the program itself, so that test programs
# run under Wine without any DLL beside them. gtest_disable_pthreads: GoogleTest then uses the
# Win32 primitives of its own port rather than the winpthread emulation.
nice -n 19 cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$target.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_GMOCK=ON \
  -Dgtest_disable_pthreads=ON \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
nice -n 19 cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log" >&2; exit 1; }
rm -rf "$prefix"
cmake --install "$build" >/dev/null
touch "$prefix/.complete"
ln -sfn "$version/$triple" "$current"
echo "build_gtest_mingw: built $prefix in $((SECONDS - started)) s"
