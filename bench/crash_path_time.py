"""Times the crash probe from its "probe ready" line to its end; prints each run, the dump's
sizes and the median. Arguments: probe, its fill option (--alloc-mib or --alloc-random-mib), MiB
of private memory, runs. The crash folder is $TMPDIR/sumrix-<uid>."""

import os
import statistics
import subprocess
import sys
import time
import zlib
from pathlib import Path

probe, fill, mib, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
folder = Path(os.environ["TMPDIR"]) / f"sumrix-{os.geteuid()}"
times = []
for _ in range(runs):
    p = subprocess.Popen([probe, fill, mib, "null-write"], stderr=subprocess.PIPE)
    assert p.stderr.readline() == b"probe ready\n"
    ready = time.perf_counter()
    p.wait()
    took = time.perf_counter() - ready
    p.stderr.close()
    assert p.returncode == -11, p.returncode
    dump = (folder / "sumrix_exception.dmp").read_bytes()
    size_line = [l for l in (folder / "sumrix_exception.log").read_text().splitlines() if " size=" in l][-1]
    times.append(took)
    print(f"crash path {took * 1000:7.1f} ms  dump{size_line} compressed={len(dump)}"
          f" inflates={len(zlib.decompress(dump))}")
print(f"{mib} MiB private memory ({fill}): median {statistics.median(times) * 1000:.1f} ms over {runs} runs")
