"""Start-up time of programs run with --ver, taking turns so that drift hits them alike.
Arguments: runs, then each program, as its path or as "path,argument" for another argument
than --ver. Prints, for each, the median wall time and the median CPU time
(user + system, from wait4), and for each program after the first its difference to the first.
Run as root, the programs run under the real-time scheduler (SCHED_FIFO), so that the other work
of a busy machine does not stretch their wall time."""

import os
import statistics
import sys
import time

runs, programs = int(sys.argv[1]), sys.argv[2:]
argv = {p: p.split(",", 1) if "," in p else [p, "--ver"] for p in programs}
devnull = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
spawn_options = {"file_actions": actions}
if os.geteuid() == 0:
    spawn_options["scheduler"] = (os.SCHED_FIFO, os.sched_param(10))
    print("the programs run under SCHED_FIFO")
wall = {p: [] for p in programs}
cpu = {p: [] for p in programs}
for i in range(runs + 50):
    for program in programs:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[program][0], argv[program], os.environ, **spawn_options)
        _, _, usage = os.wait4(pid, 0)
        if i >= 50:  # the first runs warm the caches
            wall[program].append((time.perf_counter_ns() - start) / 1000)
            cpu[program].append((usage.ru_utime + usage.ru_stime) * 1e6)
first = programs[0]
for program in programs:
    w, c = statistics.median(wall[program]), statistics.median(cpu[program])
    line = f"{program}: median wall {w:7.1f} us, CPU {c:7.1f} us"
    if program != first:
        line += (f"; grows by {w - statistics.median(wall[first]):+.1f} us wall,"
                 f" {c - statistics.median(cpu[first]):+.1f} us CPU")
    print(line)
