#!/usr/bin/env python3
"""CPU time per thread of one command, next to its wall time.

Usage: threads.py ERRFILE COMMAND [ARG...]
Runs COMMAND (standard output discarded, standard error to ERRFILE) and reads
each of its threads' user + system time from /proc every few milliseconds
until it ends, so that nothing slows the threads themselves (strace slows
every call it traces). Prints the wall time, each thread's CPU time (the
process's first thread as "main thread", the busiest other as "Deflate
thread") and how many cores the two kept busy on average. Linux only; the
figures are good to the 10 ms of a clock tick.
"""
import os
import subprocess
import sys
import time


def task_times(pid):
    """{tid: seconds of user + system time} of every thread of pid now."""
    hz = os.sysconf("SC_CLK_TCK")
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[int(tid)] = (int(fields[11]) + int(fields[12])) / hz
    return out


def main():
    err_path, command = sys.argv[1], sys.argv[2:]
    with open(err_path, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
        seen = {}
        while child.poll() is None:
            seen.update(task_times(child.pid))
            time.sleep(0.003)
        wall = time.monotonic() - start
    main_cpu = seen.pop(child.pid, 0.0)
    other = max(seen.values()) if seen else 0.0
    print("  wall %.2f s; CPU: main thread %.2f s, Deflate thread %.2f s; cores kept busy %.2f of 2"
          % (wall, main_cpu, other, (main_cpu + other) / wall))


if __name__ == "__main__":
    main()
