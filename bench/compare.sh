#!/usr/bin/env bash
# Side-by-side throughput of sumrix and peer tools on this machine, in one run:
#   1. default mode (direct reads) on a 2 GiB file    vs fio (direct, 1 MiB, queue depth 8, io_uring)
#   2. --use_cache with a warm cache                  vs xxhsum -H2
#   3. --sha256                                       vs openssl dgst -sha256 (cold and warm)
#   4. --recur over 20,000 small files                vs xxhsum -H2 over the same files (cold, warm)
# Each figure is the best of $RUNS runs (default 3). The data lives in $BENCH_DIR (default /var/tmp/sumrix-bench),
# which must be on a local disk file system that takes O_DIRECT (not tmpfs); it is kept for reuse.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}
SUMRIX=${SUMRIX:-}  # a program to measure; by default the one this checkout builds

scripts/setup.sh fio
if [ -z "$SUMRIX" ]; then
  scripts/build.sh linux-x86_64 >/dev/null || { echo "build failed"; exit 1; }
  SUMRIX=build/linux-x86_64/sumrix
fi

mkdir -p "$BENCH_DIR"
big="$BENCH_DIR/big.bin"
tree="$BENCH_DIR/tree"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne $((2 << 30)) ]; then
  echo "making $big"
  head -c $((2 << 30)) /dev/urandom > "$big"
fi
if [ ! -f "$tree/.complete" ]; then
  echo "making $tree"
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
for d in range(100):
    sub = os.path.join(root, f"d{d:03}", f"s{d % 7}")
    os.makedirs(sub, exist_ok=True)
    for f in range(200):
        with open(os.path.join(sub, f"f{f:03}.dat"), "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 16384)))
open(os.path.join(root, ".complete"), "w").close()
PY
fi
size_mib=$(( $(stat -c %s "$big") >> 20 ))

# Drops the given files (or every file under the given directories) from the page cache, so that
# the next run reads them from the disk.
evict() {
  python3 - "$@" <<'PY'
import os, sys
for top in sys.argv[1:]:
    paths = [top] if os.path.isfile(top) else (
        os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs)
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
PY
}

# Wall time of one run of a command, in seconds. With COLD set to a path, that path is dropped
# from the page cache first.
time_once() {
  local t0 t1
  [ -z "${COLD:-}" ] || evict "$COLD"
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a ? b : a) }'; }

# Runs two commands in turns, $RUNS times each, and prints the best time of each: "t1 t2".
# Taking turns keeps the disk's drift from favouring either. Usage: race CMD1... -- CMD2...
race() {
  local first=() second=() best1="" best2=""
  while [ "$1" != "--" ]; do first+=("$1"); shift; done
  shift
  second=("$@")
  for _ in $(seq "$RUNS"); do
    best1=$(min "$best1" "$(time_once "${first[@]}")")
    best2=$(min "$best2" "$(time_once "${second[@]}")")
  done
  echo "$best1 $best2"
}

# fio's throughput in MiB/s for one run over the big file; extra fio options may follow.
fio_once() {
  fio --name=seqread --filename="$big" --rw=read --bs=1M --iodepth=8 --ioengine=io_uring \
      --direct=1 --size="${size_mib}M" --output-format=terse --terse-version=3 "$@" 2>/dev/null |
    awk -F';' '{ printf "%.1f", $7 / 1024 }'
}

# sumrix's throughput in MiB/s for one run over the big file.
sumrix_once() {
  local t0 t1
  t0=$(date +%s.%N)
  "$SUMRIX" "$big" >/dev/null
  t1=$(date +%s.%N)
  awk -v s="$size_mib" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", s / (b - a) }'
}

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

report() {  # label, sumrix figure, peer figure, unit, how the ratio reads, target
  local ratio
  ratio=$(awk -v s="$2" -v p="$3" 'BEGIN { printf "%.3f", s / p }')
  printf '%-44s sumrix %10s %-5s peer %10s %-5s  %s = %s  (target %s)\n' "$1" "$2" "$4" "$3" "$4" "$5" "$ratio" "$6"
}

echo "sumrix $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores, data in $BENCH_DIR"

# This disk's speed drifts from run to run, so the tools take turns and each keeps its best.
best_sumrix=0 best_fio=0 best_fio_batched=0
for _ in $(seq "$RUNS"); do
  best_sumrix=$(max "$best_sumrix" "$(sumrix_once)")
  best_fio=$(max "$best_fio" "$(fio_once)")
  # The same reads, issued eight at a time and all completed before the next eight: the order
  # sumrix keeps, so this is the ceiling of its default mode on this disk.
  best_fio_batched=$(max "$best_fio_batched" \
    "$(fio_once --iodepth_batch_submit=8 --iodepth_batch_complete_min=8)")
done
report "default mode, 2 GiB vs fio" "$best_sumrix" "$best_fio" "MiB/s" "sumrix/fio" ">= 0.95"
report "default mode vs fio in batches of 8" "$best_sumrix" "$best_fio_batched" "MiB/s" \
  "sumrix/fio" "(reference)"

cat "$big" >/dev/null  # warm the cache for both
read -r ts tp < <(race "$SUMRIX" --use_cache "$big" -- xxhsum -H2 "$big")
report "--use_cache warm, 2 GiB vs xxhsum -H2" "$ts" "$tp" "s" "time ratio" "<= 1.1"

# SHA-256: both from the disk (sumrix's default direct reads, openssl through the cache from
# cold), then both from a warm cache, where only the digest's speed counts.
read -r ts tp < <(COLD="$big" race "$SUMRIX" --sha256 "$big" -- openssl dgst -sha256 "$big")
report "--sha256 cold, 2 GiB vs openssl dgst -sha256" "$ts" "$tp" "s" "time ratio" "<= 1.05"
cat "$big" >/dev/null
read -r ts tp < <(race "$SUMRIX" --sha256 --use_cache "$big" -- openssl dgst -sha256 "$big")
report "--sha256 --use_cache warm vs openssl warm" "$ts" "$tp" "s" "time ratio" "<= 1.05"
read -r ts tp < <(race "$SUMRIX" --sha256 "$big" -- openssl dgst -sha256 "$big")
report "--sha256 direct vs openssl warm" "$ts" "$tp" "s" "time ratio" "<= 1.05"

# The small-file tree: from the disk for both, then from a warm cache for both.
mapfile -d '' files < <(find "$tree" -type f -name '*.dat' -print0)
read -r ts tp < <(COLD="$tree" race "$SUMRIX" --recur "$tree" -- xxhsum -H2 "${files[@]}")
report "--recur cold, ${#files[@]} files vs xxhsum -H2" "$ts" "$tp" "s" "time ratio" "<= 1.2"
cat "${files[@]}" >/dev/null
read -r ts tp < <(race "$SUMRIX" --recur --use_cache "$tree" -- xxhsum -H2 "${files[@]}")
report "--recur --use_cache warm vs xxhsum -H2 warm" "$ts" "$tp" "s" "time ratio" "<= 1.2"
read -r ts tp < <(race "$SUMRIX" --recur "$tree" -- xxhsum -H2 "${files[@]}")
report "--recur direct vs xxhsum -H2 warm" "$ts" "$tp" "s" "time ratio" "<= 1.2"
