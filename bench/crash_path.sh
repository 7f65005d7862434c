#!/usr/bin/env bash
# Time of the crash path on Linux: the crash log entry, the minidump and its compression, for a
# process holding $MIB MiB (default 50) of private memory, filled as a heap is (addresses, small
# numbers, text, zeros) and then with pseudo-random bytes, which zlib cannot compress. The crash
# probe (a test program of the linux-x86_64 build) fills the memory, says "probe ready" and
# writes through a null pointer; the time from that line to the end of the process is the crash
# path. Crash files go to
# $BENCH_DIR/sumrix-<uid> (default /var/tmp/sumrix-bench). Prints each of $RUNS runs (default 5)
# and the median.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
MIB=${MIB:-50}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}

scripts/build.sh linux-x86_64 >/dev/null || { echo "build failed"; exit 1; }
mkdir -p "$BENCH_DIR"
for fill in --alloc-mib --alloc-random-mib; do
  TMPDIR=$BENCH_DIR python3 bench/crash_path_time.py build/linux-x86_64/crash_probe "$fill" "$MIB" "$RUNS"
done
