#!/usr/bin/env bash
# Builds the three packages into dist/, each from a build made for it alone:
#   dist/sumrix_<version>_<arch>.deb    the Debian package of the linux-x86_64 build
#   dist/sumrix-<version>-win64.zip     the windows-x86_64 program with its README and notices
#   dist/sumrix-<version>-win32.zip     the same of the windows-i686 program
# Each build starts from an empty folder, build/package/<preset>, configured with its preset and
# the settings given here and nothing else: whatever a developer once gave CMake in
# build/<preset> (a crash-report server, say) stays out of the packages. The builds leave the
# tests out. Packages of an earlier run are removed from dist/ first. Installs what is missing
# first, as the builds and the tests do.
#
# Usage: scripts/package.sh [-DNAME=VALUE ...]
#   -DNAME=VALUE   a CMake setting for all three builds, for example
#                  -DSUMRIX_CRASH_REPORT_HOST=reports.example.org
#                  -DSUMRIX_SUPPORT_MAIL=crash@example.org
#                  -DSUMRIX_PACKAGE_MAINTAINER="Name <mail@example.org>"
set -euo pipefail
cd "$(dirname "$0")/.."

settings=()
for arg in "$@"; do
  case "$arg" in
    -D?*=*) settings+=("$arg") ;;
    *) echo "usage: $0 [-DNAME=VALUE ...]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
scripts/setup_windows.sh
presets=(linux-x86_64 windows-x86_64 windows-i686)

mkdir -p dist
rm -f dist/sumrix_*.deb dist/sumrix-*.zip
for preset in "${presets[@]}"; do
  folder="build/package/$preset"
  rm -rf "$folder"
  echo "== build $preset in $folder"
  cmake --preset "$preset" -B "$folder" -DSUMRIX_BUILD_TESTS=OFF "${settings[@]}" >/dev/null
  cmake --build "$folder"
  # CPack keeps its staging tree beside the package it makes: both stay in the build folder.
  cpack --config "$folder/CPackConfig.cmake" -B "$folder/package"
  find "$folder/package" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) \
    -exec cp -f {} dist/ \;
done
echo "package: made"
ls -l dist
