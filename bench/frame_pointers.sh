#!/usr/bin/env bash
# What keeping frame pointers costs the hashing: this checkout's linux-x86_64 program against the
# same source built with -fno-omit-frame-pointer (under $BENCH_DIR, default
# /var/tmp/sumrix-bench), hashing a file of $MIB MiB (default 1024) from the page cache with each
# digest whose code the program compiles itself (xxh3, xxh: XXH64) and one that comes whole from
# libcrypto (sha256, unchanged by the flag: the control). The programs take turns, $RUNS runs each
# (default 9); prints the median CPU time (user + system) of each and the ratio. The i686 Windows
# image keeps its frame pointers (CMakeLists.txt); it cannot run here, so x86-64 with the same flag
# is what can be measured, with one register of fifteen given up where i686 gives up one of seven.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-9}
MIB=${MIB:-1024}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}

scripts/build.sh linux-x86_64 >/dev/null || { echo "build failed"; exit 1; }
out="$BENCH_DIR/frame-pointers"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUMRIX_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-fno-omit-frame-pointer -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer >/dev/null
cmake --build "$out" --target sumrix >/dev/null
file="$BENCH_DIR/frame-pointers.bin"
[ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -eq $((MIB << 20)) ] ||
  head -c $((MIB << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null # into the page cache
python3 - "$RUNS" "$file" build/linux-x86_64/sumrix "$out/sumrix" <<'PY'
import os, statistics, sys
runs, file, programs = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
devnull = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
for algo in ("--xxh3", "--xxh", "--sha256"):
    cpu = {p: [] for p in programs}
    for i in range(runs + 1):
        for p in programs:
            pid = os.posix_spawn(p, [p, "--use_cache", algo, file], os.environ, file_actions=actions)
            _, _, usage = os.wait4(pid, 0)
            if i > 0:  # the first turn warms the caches
                cpu[p].append(usage.ru_utime + usage.ru_stime)
    base, framed = (statistics.median(cpu[p]) for p in programs)
    print(f"{algo[2:]:7} without {base:.3f} s  with frame pointers {framed:.3f} s  "
          f"ratio {framed / base:.3f}")
PY
