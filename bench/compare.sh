#!/usr/bin/env bash
# Side by side, in one run, on this machine: sumrix against peer tools, each case printed as
# sumrix's time divided by the peer's, beside its target.
#   big file (2 GiB), default mode (direct reads)   vs fio (direct, 1 MiB, queue depth 8, io_uring)
#   big file, --use_cache, warm                     vs xxhsum -H2
#   --sha256, cold and warm                         vs openssl dgst -sha256
#   tree of 20,000 files of 1 B-16 KiB (140 MiB):   vs xxhsum -H2 over the same files in one process
#     cold default mode, warm --use_cache, warm default mode; and b3sum over the same files
#   --check of a list of the tree, cold and warm    vs sha256sum -c and xxhsum -c of the same list
#   start-up (--ver)                                vs xxhsum --version
#   peak memory on the tree, on the big file, and checking a list of 1,000,000 missing files
#   big file, direct with --refill                  vs fio (direct, 1 MiB, queue depth 8, io_uring)
#   digests on every processor: the tree and 200 files of 8 MiB, warm --use_cache and cold, for
#     sha3_512, sha512, sha256 and xxh3: --jobs=0 vs --jobs=1, and vs the best parallel peer at
#     as many threads (hashdeep -j N -c sha256; xargs -P N over sha512sum, rhash --sha3-512 and
#     xxhsum -H2); peak memory of --jobs=0
# Figures are medians of $RUNS runs (default 5), the tools taking turns. With BEFORE set to
# another sumrix program (an earlier build), it runs in the same turns and its ratios are printed
# beside. The data lives in $BENCH_DIR (default /var/tmp/sumrix-bench), which must be on a local
# disk file system that takes O_DIRECT (not tmpfs); it is kept for reuse.
# ONLY=parallel runs only the lines of --refill and of the digests on every processor (with the
# fio lines they stand beside); ONLY=check only the lines of --check over the tree; ONLY=tree
# only the tree's lines (cold, every cache dropped, warm). A line whose
# option the program does not take says "n/a". PIN=0,1 runs every command, peers included, on
# those processors only, as on a machine of that many (the targets of the digests on every
# processor are set for two).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${PIN:-}" ] && [ "${SUMRIX_BENCH_PINNED:-}" != "$PIN" ]; then
  SUMRIX_BENCH_PINNED=$PIN exec taskset -c "$PIN" "$0" "$@"
fi

RUNS=${RUNS:-5}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}
SUMRIX=${SUMRIX:-}  # a program to measure; by default the one this checkout builds
BEFORE=${BEFORE:-}  # an earlier build to show beside it

scripts/setup.sh fio b3sum time hashdeep
if [ -z "$SUMRIX" ]; then
  scripts/build.sh linux-x86_64 >/dev/null || { echo "build failed"; exit 1; }
  SUMRIX=build/linux-x86_64/sumrix
fi
programs=("$SUMRIX")
[ -z "$BEFORE" ] || programs+=("$BEFORE")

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
mapfile -d '' files < <(find "$tree" -type f -name '*.dat' -print0)
# 200 files of 8 MiB: whole blocks, where the digest, not the opening of files, sets the pace.
mid="$BENCH_DIR/files8m"
if [ ! -f "$mid/.complete" ]; then
  echo "making $mid"
  rm -rf "$mid"
  mkdir -p "$mid"
  for i in $(seq -w 0 199); do head -c $((8 << 20)) /dev/urandom > "$mid/f$i.bin"; done
  touch "$mid/.complete"
fi

# Median times of the programs with the given options, then of the peer command, taking turns:
# "t_sumrix [t_before] t_peer" in seconds.
# Usage: race [--cold PATH] [--drop-all] [--self-timed] SUMRIX-OPTIONS... -- PEER-COMMAND...
# --self-timed: the peer prints its own time (race.py).
race() {
  local cold=() timed=() options=()
  if [ "$1" = "--cold" ]; then cold=(--cold "$2"); shift 2; fi
  if [ "$1" = "--drop-all" ]; then cold+=(--drop-all); shift; fi
  if [ "$1" = "--self-timed" ]; then timed=(--self-timed); shift; fi
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  local commands=()
  for p in "${programs[@]}"; do commands+=(-- "$p" "${options[@]}"); done
  python3 bench/race.py "$RUNS" "${cold[@]}" "${timed[@]}" "${commands[@]}" -- "$@"
}

# report LABEL TARGET T_SUMRIX [T_BEFORE] T_PEER: each program's time over the peer's.
report() {
  local label=$1 target=$2 after=$3 before="" peer
  if [ -n "$BEFORE" ]; then before=$4; peer=$5; else peer=$4; fi
  awk -v l="$label" -v t="$target" -v a="$after" -v b="$before" -v p="$peer" 'BEGIN {
    line = sprintf("%-44s after %6.3f", l, a / p)
    if (b != "") line = line sprintf("  before %6.3f", b / p)
    printf "%s  (target %s)   [s: sumrix %.3f, peer %.3f]\n", line, t, a, p }'
}

# Fields 1..n of the race's output as an array.
fields() { read -r -a got <<<"$1"; }

echo "sumrix $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores${PIN:+ (processors $PIN)}, data in $BENCH_DIR," \
  "$RUNS runs each${BEFORE:+, before: $BEFORE}"
echo "ratios are sumrix's time over the peer's"

# Big file, direct reads, against fio's time for the same bytes (from the throughput it reports),
# in the same turns; also against fio with its reads issued eight at a time and all completed
# before the next eight, the order sumrix keeps for a big file, which is the ceiling of its
# default mode on this disk.
fields "$(race --self-timed "$big" -- bench/fio_seq_time.sh "$big")"
report "big file 2 GiB, direct vs fio QD8" "<= 1.0" "${got[@]}"
fields "$(race --self-timed "$big" -- bench/fio_seq_time.sh "$big" \
  --iodepth_batch_submit=8 --iodepth_batch_complete_min=8)"
report "big file 2 GiB, direct vs fio in batches of 8" "(reference)" "${got[@]}"

# takes OPTION: the program under test knows the option word (a program without it refuses
# the command line before --ver).
takes() { "$SUMRIX" "$1" --ver >/dev/null 2>&1; }

# line LABEL TARGET T_A T_B: one program's time over another's, the new lines' form (BEFORE is
# not raced there: an earlier build may not take their options).
line() {
  awk -v l="$1" -v t="$2" -v a="$3" -v b="$4" 'BEGIN {
    printf "%-60s after %6.3f  (target %s)   [s: %.3f, %.3f]\n", l, a / b, t, a, b }'
}
na() { printf "%-60s n/a: %s\n" "$1" "$2"; }

# --refill keeps ovl reads in flight all the time: against fio's continuous queue depth 8.
if takes --refill; then
  fields "$(python3 bench/race.py "$RUNS" --self-timed -- "$SUMRIX" --refill "$big" \
    -- bench/fio_seq_time.sh "$big")"
  line "big file 2 GiB, direct --refill vs fio QD8" "<= 1.0" "${got[@]}"
else
  na "big file 2 GiB, direct --refill vs fio QD8" "option missing (--refill)"
fi

# The digests of different files on every processor: --jobs=0 against --jobs=1, and against the
# best parallel peer at as many threads, over DIR with ALGO, warm (the files in the cache,
# sumrix with --use_cache) or cold (each run reads them from the disk; sumrix directly, its
# default).
threads=$(nproc)
parallel_case() {
  local what=$1 dir=$2 algo=$3 warm=$4 list="$BENCH_DIR/parallel.list"
  local cold=(--cold "$dir") cache=() mode=cold peer peer_name target_jobs="(reference)"
  local target_peer="< 1.0"
  # xargs gets each process an equal share of the files: the best a peer without threads of its
  # own can do.
  find "$dir" -type f -print0 > "$list"
  if [ "$warm" = warm ]; then
    cold=() cache=(--use_cache) mode=warm
    xargs -0 -a "$list" cat >/dev/null
  fi
  local count per
  count=$(tr -cd '\0' < "$list" | wc -c)
  per=$(((count + threads - 1) / threads))
  local xargs_n=(xargs -0 -a "$list" -P "$threads" -n "$per")
  case $algo in
    sha3_512) peer=("${xargs_n[@]}" rhash --sha3-512) peer_name="xargs -P $threads rhash --sha3-512" ;;
    sha512) peer=("${xargs_n[@]}" sha512sum) peer_name="xargs -P $threads sha512sum" ;;
    sha256) peer=(hashdeep -j "$threads" -c sha256 -r "$dir") peer_name="hashdeep -j $threads -c sha256" ;;
    xxh3) peer=("${xargs_n[@]}" xxhsum -H2) peer_name="xargs -P $threads xxhsum -H2" target_peer="(reference)" ;;
  esac
  if [ "$warm" = warm ]; then
    case $algo in
      sha3_512 | sha512) target_jobs="<= 0.6" ;;
      xxh3) target_jobs="<= 1.0" ;;
    esac
  fi
  local run=("$SUMRIX" "--$algo" "${cache[@]}" --recur "$dir")
  local label="$what $algo $mode"
  if takes --jobs=1; then
    fields "$(python3 bench/race.py "$RUNS" "${cold[@]}" -- "${run[0]}" --jobs=0 "${run[@]:1}" \
      -- "${run[0]}" --jobs=1 "${run[@]:1}" -- "${peer[@]}")"
    line "$label: --jobs=0 vs --jobs=1" "$target_jobs" "${got[0]}" "${got[1]}"
    line "$label: --jobs=0 vs $peer_name" "$target_peer" "${got[0]}" "${got[2]}"
  else
    # Today's program is --jobs=1: its line against the peer shows the script at work.
    fields "$(python3 bench/race.py "$RUNS" "${cold[@]}" -- "${run[@]}" -- "${peer[@]}")"
    na "$label: --jobs=0 vs --jobs=1" "option missing (--jobs)"
    line "$label: (--jobs=1) vs $peer_name" "(reference)" "${got[@]}"
  fi
}

parallel_lines() {
  echo "digests on every processor ($threads threads)"
  local what dir algo warm
  for what in tree 200x8MiB; do
    dir=$tree
    [ "$what" = tree ] || dir=$mid
    for warm in warm cold; do
      for algo in sha3_512 sha512 sha256 xxh3; do parallel_case "$what" "$dir" "$algo" "$warm"; done
    done
  done
  # Peak memory: the buffer block (8 MiB) and 4 MiB as for one thread, and at most 1 MiB more for
  # each further one.
  local limit=$((8192 + 4096 + 1024 * threads))
  if takes --jobs=0; then
    local tree_kib mid_kib
    tree_kib=$(/usr/bin/time -f %M "$SUMRIX" --jobs=0 --sha3_512 --recur "$tree" 2>&1 >/dev/null | tail -n 1)
    mid_kib=$(/usr/bin/time -f %M "$SUMRIX" --jobs=0 --sha3_512 --recur "$mid" 2>&1 >/dev/null | tail -n 1)
    echo "peak memory of $SUMRIX --jobs=0: tree ${tree_kib} KiB, 200x8MiB ${mid_kib} KiB (target: under $limit)"
  else
    na "peak memory of --jobs=0" "option missing (--jobs)"
  fi
}

# The tree's lines: cold, every cache dropped, warm through the cache and direct.
tree_lines() {
  fields "$(race --cold "$tree" --recur "$tree" -- xxhsum -H2 "${files[@]}")"
  report "tree ${#files[@]} files, cold default vs xxhsum" "<= 0.6" "${got[@]}"
  # Every cache dropped before each run (data, inodes and directories), as after a reboot: the
  # opens and sizes come from the disk too. One xxhsum process over the same files, as above.
  fields "$(race --drop-all --recur "$tree" -- xxhsum -H2 "${files[@]}")"
  report "tree, all caches dropped, default vs xxhsum" "<= 0.4" "${got[@]}"
  cat "${files[@]}" >/dev/null
  fields "$(race --recur --use_cache "$tree" -- xxhsum -H2 "${files[@]}")"
  report "tree, warm --use_cache vs xxhsum -H2" "<= 0.9" "${got[@]}"
  fields "$(race --recur "$tree" -- xxhsum -H2 "${files[@]}")"
  report "tree, warm default (direct) vs xxhsum -H2" "<= 1.5" "${got[@]}"
  fields "$(race --recur --use_cache "$tree" -- b3sum "${files[@]}")"
  report "tree, warm --use_cache vs b3sum" "(reference)" "${got[@]}"
}

# Check mode over the tree: one list per peer with absolute names, made once by the peer itself,
# read by both. Cold, each file comes from the disk; warm, sumrix reads directly by default (past
# the cache the peers read from) and through it with --use_cache.
check_lines() {
  local sha_list="$BENCH_DIR/tree.sha256" xxh_list="$BENCH_DIR/tree.xxh128"
  [ -s "$sha_list" ] || sha256sum "${files[@]}" > "$sha_list"
  [ -s "$xxh_list" ] || xxhsum -H2 "${files[@]}" > "$xxh_list"
  fields "$(race --cold "$tree" -c --sha256 "$sha_list" -- sha256sum -c "$sha_list")"
  report "check tree, cold --sha256 vs sha256sum -c" "<= 0.5" "${got[@]}"
  fields "$(race --cold "$tree" -c --xxh3 "$xxh_list" -- xxhsum -c "$xxh_list")"
  report "check tree, cold --xxh3 vs xxhsum -c" "<= 0.5" "${got[@]}"
  cat "${files[@]}" >/dev/null
  fields "$(race -c --sha256 --use_cache "$sha_list" -- sha256sum -c "$sha_list")"
  report "check tree, warm --use_cache vs sha256sum -c" "<= 0.7" "${got[@]}"
  fields "$(race -c --xxh3 --use_cache "$xxh_list" -- xxhsum -c "$xxh_list")"
  report "check tree, warm --use_cache vs xxhsum -c" "<= 0.7" "${got[@]}"
  fields "$(race -c --sha256 "$sha_list" -- sha256sum -c "$sha_list")"
  report "check tree, warm default (direct) vs sha256sum" "(reference)" "${got[@]}"
  fields "$(race -c --xxh3 "$xxh_list" -- xxhsum -c "$xxh_list")"
  report "check tree, warm default (direct) vs xxhsum -c" "(reference)" "${got[@]}"
}

if [ "${ONLY:-}" = check ]; then
  check_lines
  exit 0
fi
if [ "${ONLY:-}" = parallel ]; then
  parallel_lines
  exit 0
fi
if [ "${ONLY:-}" = tree ]; then
  tree_lines
  exit 0
fi

cat "$big" >/dev/null
fields "$(race --use_cache "$big" -- xxhsum -H2 "$big")"
report "big file, --use_cache warm vs xxhsum -H2" "<= 0.9" "${got[@]}"

fields "$(race --cold "$big" --sha256 "$big" -- openssl dgst -sha256 "$big")"
report "--sha256 cold vs openssl dgst -sha256" "<= 1.05" "${got[@]}"
cat "$big" >/dev/null
fields "$(race --sha256 --use_cache "$big" -- openssl dgst -sha256 "$big")"
report "--sha256 --use_cache warm vs openssl warm" "<= 1.05" "${got[@]}"

tree_lines

check_lines

# Start-up: the median wall time of --ver against xxhsum --version.
startup=$(python3 bench/startup_time.py $((RUNS * 100)) "${programs[@]}" /usr/bin/xxhsum,--version |
  awk '/median wall/ { for (i = 1; i <= NF; i++) if ($i == "wall") print $(i + 1) }' | tr '\n' ' ')
fields "$startup"
report "start-up --ver vs xxhsum --version" "<= 1.2" "${got[@]}"

# Peak memory: the buffer block is ovl x io_unit (8 MiB by default); the rest must stay under
# 4 MiB. GNU time's own resident set, small, is counted in.
# A list is read line by line: a million lines of files that do not exist take what ten do.
missing="$BENCH_DIR/missing.sha256"
if [ ! -f "$missing" ] || [ "$(wc -l < "$missing")" -ne 1000000 ]; then
  python3 - "$missing" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    for i in range(1000000):
        out.write(f"{i:064x}  /nonexistent/sumrix-bench/d{i // 1000:03}/f{i % 1000:03}.dat\n")
PY
fi
for p in "${programs[@]}"; do
  tree_kib=$(/usr/bin/time -f %M "$p" --recur "$tree" 2>&1 >/dev/null | tail -n 1)
  big_kib=$(/usr/bin/time -f %M "$p" "$big" 2>&1 >/dev/null | tail -n 1)
  echo "peak memory of $p: tree ${tree_kib} KiB, big file ${big_kib} KiB (target: 8192 + under 4096)"
  # No file was verified: the check ends with 1, as it should.
  list_kib=$({ /usr/bin/time -f %M "$p" -c --sha256 --ignore-missing "$missing" 2>&1 >/dev/null ||
    true; } | tail -n 1)
  echo "peak memory of $p: --check of 1,000,000 missing files ${list_kib} KiB (target: 8192 + under 4096)"
done

parallel_lines
