#!/usr/bin/env bash
# What installing the crash handler adds to the start-up of the Windows x86-64 build, under Wine:
#   1. `sumrix.exe --ver` of this checkout and of the image built at $BASE (default HEAD~1), taking
#      turns, $RUNS times each (default 300), through bench/startup_time.py. A Wine process start
#      costs tens of milliseconds and varies by milliseconds, so this shows a change of a
#      millisecond only roughly;
#   2. the installation itself, timed inside the process by the crash probe (`install-time`),
#      $PROBE_RUNS times (default 51): its median in microseconds.
# The image at $BASE is built from an archive of that commit under $BENCH_DIR (default
# /var/tmp/sumrix-bench), kept for reuse.
set -euo pipefail
cd "$(dirname "$0")/.."

BASE=${BASE:-HEAD~1}
RUNS=${RUNS:-300}
PROBE_RUNS=${PROBE_RUNS:-51}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}

scripts/build.sh windows-x86_64 >/dev/null || { echo "build failed"; exit 1; }
current=$PWD/build/windows-x86_64/sumrix.exe
probe=$PWD/build/windows-x86_64/crash_probe.exe

base_sha=$(git rev-parse --short "$BASE")
base_tree="$BENCH_DIR/startup-windows-$base_sha"
if [ ! -f "$base_tree/build/windows-x86_64/sumrix.exe" ]; then
  rm -rf "$base_tree"
  mkdir -p "$base_tree"
  git archive "$base_sha" | tar -x -C "$base_tree"
  (cd "$base_tree" && cmake --preset windows-x86_64 -DSUMRIX_BUILD_TESTS=OFF >/dev/null &&
    cmake --build build/windows-x86_64 --target sumrix >/dev/null) || { echo "base build failed"; exit 1; }
fi
base="$base_tree/build/windows-x86_64/sumrix.exe"

# The prefix is made (and its server started) by the project's runner; the runs then start Wine
# directly, without the runner's own few milliseconds of locking, through one launcher per image.
# The launchers leave the real-time scheduler that startup_time.py gives its programs as root: a
# Wine program waits on the Wine server, which does not run under it.
WINEPREFIX=$(cmake/wine_run.sh --prefix)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all DISPLAY='' WINEDLLOVERRIDES="mscoree,mshtml="
launchers="$BENCH_DIR/startup-windows-launchers"
mkdir -p "$launchers"
for name in base current; do
  printf '#!/bin/sh\nexec chrt --other 0 /usr/lib/wine/wine64 %s "$@"\n' "${!name}" >"$launchers/$name"
  chmod +x "$launchers/$name"
done
echo "base $base_sha: $base"
echo "this checkout: $current"
python3 bench/startup_time.py "$RUNS" "$launchers/base" "$launchers/current"

times=$(for _ in $(seq "$PROBE_RUNS"); do
  /usr/lib/wine/wine64 "$probe" install-time | sed -n 's/^install_us=//p'
done | sort -n)
echo "installation inside the process: median $(echo "$times" | sed -n "$(((PROBE_RUNS + 1) / 2))p") us," \
  "least $(echo "$times" | head -n 1) us, most $(echo "$times" | tail -n 1) us ($PROBE_RUNS runs)"
