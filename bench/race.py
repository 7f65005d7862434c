"""Runs commands in turns and prints the median wall time of each in seconds: "t1 t2 ...".
Taking turns, in an order that turns round each time, keeps a drifting disk from favouring any
of them.

Usage: race.py RUNS [--cold PATH]... [--drop-all] [--self-timed] -- CMD1 ARGS... -- CMD2 ARGS...
With --cold, the files under each PATH are dropped from the page cache before every run, so
that each run reads them from the disk. With --drop-all, every cache the kernel can drop goes
before every run (file data, inodes and directories: `sync; echo 3 > /proc/sys/vm/drop_caches`,
as root), as after a reboot. Output of the commands is discarded, except with
--self-timed: the last command then prints its own time in seconds as the last line of its
output, which counts instead of its wall time (for a tool whose start-up would swamp the time it
measures)."""

import os
import statistics
import subprocess
import sys
import time


def evict(top):
    paths = [top] if os.path.isfile(top) else (
        os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs)
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def drop_all():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def main():
    args = sys.argv[1:]
    runs = int(args.pop(0))
    cold = []
    while args[0] == "--cold":
        cold.append(args[1])
        args = args[2:]
    everything = args[0] == "--drop-all"
    if everything:
        args = args[1:]
    self_timed = args[0] == "--self-timed"
    if self_timed:
        args = args[1:]
    commands = []
    for word in args:
        if word == "--":
            commands.append([])
        else:
            commands[-1].append(word)
    times = [[] for _ in commands]
    with open(os.devnull, "wb") as null:
        for turn in range(runs):
            # The order turns round every turn: a disk that serves whoever comes after a pause
            # faster (a virtual disk refilling its allowance while fio starts up) then favours
            # none of them.
            order = list(range(len(commands)))
            if turn % 2:
                order.reverse()
            for i in order:
                command = commands[i]
                for path in cold:
                    evict(path)
                if everything:
                    drop_all()
                if self_timed and i == len(commands) - 1:
                    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=null, check=True)
                    times[i].append(float(out.stdout.split()[-1]))
                    continue
                start = time.perf_counter()
                subprocess.run(command, stdout=null, stderr=null, check=False)
                times[i].append(time.perf_counter() - start)
    print(" ".join(f"{statistics.median(t):.4f}" for t in times))


main()
