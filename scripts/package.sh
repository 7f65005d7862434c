#!/usr/bin/env bash
# Builds the three packages into dist/, after the builds they are made from:
#   dist/sumrix_<version>_<arch>.deb    the Debian package of the linux-x86_64 build
#   dist/sumrix-<version>-win64.zip     the windows-x86_64 program with its README and notices
#   dist/sumrix-<version>-win32.zip     the same of the windows-i686 program
# Installs what is missing first, as the builds and the tests do.
#
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  echo "usage: $0" >&2
  exit 2
fi

scripts/setup.sh
scripts/setup_windows.sh
presets=(linux-x86_64 windows-x86_64 windows-i686)
scripts/build.sh "${presets[@]}"

mkdir -p dist
for preset in "${presets[@]}"; do
  # CPack keeps its staging tree beside the package it makes: both stay in the build directory.
  staging="build/$preset/package"
  rm -rf "$staging"
  cpack --config "build/$preset/CPackConfig.cmake" -B "$staging"
  find "$staging" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) -exec cp -f {} dist/ \;
done
echo "package: made"
ls -l dist
