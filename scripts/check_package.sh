#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh put in dist/ on this machine: lintian's
# findings, then `dpkg -i` (sumrix on the PATH, with its manual page, hashing as the build
# does) and `dpkg -r` (nothing of it left). Needs root. It leaves the machine as it found it:
# it refuses to run while a sumrix package is installed, and removes its own on any failure.
#
# Usage: scripts/check_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  echo "usage: $0" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "check_package: dpkg -i needs root" >&2
  exit 2
fi

scripts/setup.sh
shopt -s nullglob
debs=(dist/sumrix_*_"$(dpkg --print-architecture)".deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "check_package: want one package in dist/, found ${#debs[@]}: run scripts/package.sh" >&2
  exit 1
fi
deb=${debs[0]}
installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' sumrix 2>/dev/null)" = installed ]
}
if installed; then
  echo "check_package: a sumrix package is installed already; remove it first" >&2
  exit 1
fi

echo "== lintian $deb"
# Every finding is shown, info and pedantic ones and the overridden ones with their reasons;
# errors and warnings that are not overridden fail the check. (Shown overrides would count as
# failures themselves, hence two runs.)
lintian --pedantic --display-info --show-overrides --fail-on none "$deb"
lintian --fail-on error,warning "$deb"

echo "== dpkg -i $deb"
trap 'if installed; then dpkg -r sumrix >/dev/null; fi' EXIT
dpkg -i "$deb"
files=$(dpkg -L sumrix)
echo "$files"
set -x
[ "$(command -v sumrix)" = /usr/bin/sumrix ]
man -w sumrix
sumrix --ver
sumrix --self
cmp /usr/bin/sumrix build/package/linux-x86_64/sumrix
expected=$(sha256sum README.md | cut -d' ' -f1)
sumrix --sha256 README.md | grep -Fx "  $expected <sha256>: README.md"
set +x

echo "== dpkg -r sumrix"
dpkg -r sumrix
hash -r  # the shell remembers where it found sumrix before
if installed || command -v sumrix || man -w sumrix 2>/dev/null; then
  echo "check_package: sumrix is still installed" >&2
  exit 1
fi
# Every file the package held is gone; the directories it shared with others stay.
left=0
while IFS= read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    echo "left behind: $path"
    left=1
  fi
done <<<"$files"
[ "$left" -eq 0 ]
echo "check_package: passed"
