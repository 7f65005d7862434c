#!/usr/bin/env bash
# Time and size of the minidump the crash handler writes for a process holding $MIB MiB
# (default 50) of private memory, at dump type $TYPE (default 1a25, the installation's type).
# The crash probe (a test program of the linux-x86_64 build) fills the memory, crashes with a
# null write and writes the dump from its SIGSEGV handler, timing the write itself; the dump
# goes to $BENCH_DIR (default /var/tmp/sumrix-bench). Prints each of $RUNS runs (default 5)
# and the median.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
MIB=${MIB:-50}
TYPE=${TYPE:-1a25}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}

scripts/build.sh linux-x86_64 >/dev/null || { echo "build failed"; exit 1; }
probe=build/linux-x86_64/tests/minidump_crash_probe
mkdir -p "$BENCH_DIR"
dump="$BENCH_DIR/probe.dmp"

times=()
for _ in $(seq "$RUNS"); do
  line=$("$probe" "$dump" --alloc-mib "$MIB" --type "$TYPE" 2>&1 >/dev/null | grep '^minidump ')
  echo "$line"
  times+=("$(sed -E 's/.* us=([0-9]+).*/\1/' <<<"$line")")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
size=$(stat -c %s "$dump")
echo "minidump of a process with $MIB MiB private memory, type $TYPE: $size bytes, median $((median / 1000)).$(printf '%03d' $((median % 1000))) ms"
rm -f "$dump"
