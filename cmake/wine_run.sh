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

# A run with a bare environment (no HOME) still finds the user's home, as Wine needs one too.
if [ -z "${HOME:-}" ]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  export HOME
fi
WINEPREFIX="${SUMRIX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/sumrix/wine64}"
export WINEPREFIX
export WINEARCH=win64
# Wine's own diagnostics would mix with the program's standard error, which the tests compare.
# A test that reads the program's trace lines asks for them with SUMRIX_WINEDEBUG=warn+debugstr.
export WINEDEBUG="${SUMRIX_WINEDEBUG:--all}"
# No window is ever needed: an empty DISPLAY keeps Wine from looking for an X server.
export DISPLAY=
# Without these, making the prefix offers to install Mono and Gecko, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$(dirname "$WINEPREFIX")"
# Parallel runs take turns here, so that one makes what is missing while the others wait for it.
# What is started here must not inherit the lock (9>&-): a server would hold it for its lifetime.
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    # The registry files are written when the server ends.
    "$wineserver" -w
  fi
  # An unhandled exception that no filter of the program takes makes Wine start its debugger,
  # which prints to the terminal and waits; the crash tests must see the process end with the
  # exception code instead. A Debugger command that cannot be started does that: Wine then ends
  # the process as Windows does without a debugger. Done once per prefix, older prefixes too.
  if [ ! -f "$WINEPREFIX/.sumrix-no-crash-debugger" ]; then
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1 9>&- &&
      touch "$WINEPREFIX/.sumrix-no-crash-debugger"
  fi
  # A program that finds no Wine server starts one, together with Wine's background services,
  # and those inherit the program's standard output and error and keep them open until the
  # server ends, 3 seconds after its last program: whoever reads them to their end would wait
  # that long. So the server is started here, away from the callers' streams, and kept until a
  # minute after the last program; the services come up with a first program that has no
  # streams either. Where the server runs already, this returns at once.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

if [ "${1:-}" = "--prefix" ]; then
  echo "$WINEPREFIX"
  exit 0
fi
exec "$wine" "$@"
