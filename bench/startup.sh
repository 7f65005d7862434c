#!/usr/bin/env bash
# Start-up time of `sumrix --ver` with the crash handler installed (this checkout's
# linux-x86_64 build) against the same program without it: the commit before the entry began to
# install the handler, or the commit given as $1, built from `git archive` under $BENCH_DIR
# (default /var/tmp/sumrix-bench). The two programs take turns, $RUNS runs each (default 2000);
# prints the median and mean of each and their difference.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-2000}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}
base=${1:-$(git log --format=%H -S InstallExceptionFilter -- src/app/startup.cpp | tail -n 1)^}
base=$(git rev-parse --verify "$base^{commit}")

scripts/build.sh linux-x86_64 >/dev/null || { echo "build failed"; exit 1; }
src="$BENCH_DIR/startup-base/src"
out="$BENCH_DIR/startup-base/build"
if [ "$(cat "$BENCH_DIR/startup-base/commit" 2>/dev/null)" != "$base" ]; then
  rm -rf "$BENCH_DIR/startup-base"
  mkdir -p "$src"
  git archive "$base" | tar -x -C "$src"
  echo "$base" >"$BENCH_DIR/startup-base/commit"
fi
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUMRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" --target sumrix >/dev/null
echo "without the handler: $base"
python3 bench/startup_time.py "$RUNS" "$out/sumrix" build/linux-x86_64/sumrix
