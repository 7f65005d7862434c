#!/usr/bin/env bash
# What installing the crash handler adds to the start-up of the Windows x86-64 build, under Wine:
#   1. `sumrix.exe --ver` of this checkout and of the image built at $BASE (default HEAD~1), run
#      in turns, $RUNS times each (default 200): the median and the mean of the fastest half of
#      each, and their differences. A Wine process start costs about 60-90 ms and varies by
#      milliseconds, so this shows a change of a millisecond only roughly;
#   2. the installation itself, timed inside the process by the crash probe (`install-time`),
#      $PROBE_RUNS times (default 50): its median in microseconds.
# The image at $BASE is built from an archive of that commit under $BENCH_DIR (default
# /var/tmp/sumrix-bench), kept for reuse.
set -euo pipefail
cd "$(dirname "$0")/.."

BASE=${BASE:-HEAD~1}
RUNS=${RUNS:-200}
PROBE_RUNS=${PROBE_RUNS:-50}
BENCH_DIR=${BENCH_DIR:-/var/tmp/sumrix-bench}

scripts/build.sh windows-x86_64 >/dev/null || { echo "build failed"; exit 1; }
current=build/windows-x86_64/sumrix.exe
probe=build/windows-x86_64/crash_probe.exe

base_sha=$(git rev-parse --short "$BASE")
base_tree="$BENCH_DIR/startup-base-$base_sha"
if [ ! -f "$base_tree/build/windows-x86_64/sumrix.exe" ]; then
  rm -rf "$base_tree"
  mkdir -p "$base_tree"
  git archive "$base_sha" | tar -x -C "$base_tree"
  (cd "$base_tree" && cmake --preset windows-x86_64 -DSUMRIX_BUILD_TESTS=OFF >/dev/null &&
    cmake --build build/windows-x86_64 --target sumrix >/dev/null) || { echo "base build failed"; exit 1; }
fi
base="$base_tree/build/windows-x86_64/sumrix.exe"

# The prefix is made (and its server started) by the project's runner; the runs then start Wine
# directly, without the runner's own few milliseconds of locking.
WINEPREFIX=$(cmake/wine_run.sh --prefix)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all DISPLAY='' WINEDLLOVERRIDES="mscoree,mshtml="
echo "base $base_sha: $base"
echo "this checkout: $current"
python3 - "$RUNS" "$base" "$current" "$probe" "$PROBE_RUNS" <<'PY'
import statistics, subprocess, sys, time
runs, base, current, probe, probe_runs = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
wine = "/usr/lib/wine/wine64"

def once(image):
    start = time.perf_counter()
    subprocess.run([wine, image, "--ver"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000

for image in (base, current):
    once(image)  # a first run warms the page cache and the server
times = {base: [], current: []}
for _ in range(runs):
    for image in (base, current):
        times[image].append(once(image))

def fast_half(values):
    values = sorted(values)
    return statistics.mean(values[: len(values) // 2])

for name, image in (("base", base), ("this checkout", current)):
    print(f"--ver {name:14}: median {statistics.median(times[image]):7.2f} ms, "
          f"fastest half {fast_half(times[image]):7.2f} ms ({runs} runs)")
print(f"--ver difference   : median {statistics.median(times[current]) - statistics.median(times[base]):+7.2f} ms, "
      f"fastest half {fast_half(times[current]) - fast_half(times[base]):+7.2f} ms")

install = []
for _ in range(probe_runs):
    out = subprocess.run([wine, probe, "install-time"], capture_output=True, text=True, check=True).stdout
    install.append(int(out.split("install_us=")[1].split()[0]))
print(f"installation       : median {statistics.median(install)} us, "
      f"min {min(install)} us, max {max(install)} us ({probe_runs} processes)")
PY
