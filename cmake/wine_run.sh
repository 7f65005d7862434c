#!/bin/sh
# Runs a program of the windows-x86_64 build under Wine: the emulator of its tests (CTest and
# GoogleTest's discovery) and the launcher of its end-to-end tests.
#
# Usage: cmake/wine_run.sh program.exe [argument ...]
#        cmake/wine_run.sh --prefix      prints the Wine prefix (made first if need be)
#
# The Wine prefix is the project's own, never the user's ~/.wine:
# ${SUMRIX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/sumrix/wine64}. It is made at the first
# run without any question or window, and kept, so that later runs start at once.
set -eu

WINEPREFIX="${SUMRIX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/sumrix/wine64}"
export WINEPREFIX
export WINEARCH=win64
# Wine's own diagnostics would mix with the program's standard error, which the tests compare.
export WINEDEBUG=-all
# No window is ever needed: an empty DISPLAY keeps Wine from looking for an X server.
export DISPLAY=
# Without these, making the prefix offers to install Mono and Gecko, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Parallel tests may all find the prefix missing; one makes it, the others wait for it. The
  # registry files are written when the server ends, hence the wait for that.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A program that finds no Wine server starts one, and that server keeps the program's standard
# output and error open until it ends, 3 seconds after its last program: whoever reads them to
# their end would wait that long for every run. So one server is kept running, away from the
# callers' streams, until a minute after the last program; where it runs already, this returns
# at once.
/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true

if [ "${1:-}" = "--prefix" ]; then
  echo "$WINEPREFIX"
  exit 0
fi
exec "$wine" "$@"
