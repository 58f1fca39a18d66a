#!/usr/bin/env python3
"""Where one create's time goes, read from its system calls.

Usage: phases.py TRACE
TRACE: the output of
  strace -f -qq -ttt -T -e trace=openat,write,futex,fdatasync,fsync,rename,unlink,unlinkat,rmdir,exit
on one create. Prints a table of phases in seconds: the main thread's line
making, its write calls and its waits for the Deflate thread; the Deflate
thread's busy and idle time and its writes of min.txt, of the log and of the
stream; and what runs after
the last line (the wait for the stream's end, the packing of the rest, the
flush, the rename and the removal of the batch folder). strace slows every
call it traces a little: the figures are shares, not exact times.
"""
import re
import sys

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
DURATION = re.compile(r"<(\d+\.\d+)>\s*$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>")
CALL = re.compile(r"^(\w+)\((.*)")


def calls(path):
    """(pid, start, end, name, text, result) for every call, in order of start."""
    pending = {}
    out = []
    for raw in open(path, errors="replace"):
        m = LINE.match(raw.rstrip("\n"))
        if not m:
            continue
        pid, t, rest = int(m.group(1)), float(m.group(2)), m.group(3)
        if rest.endswith("<unfinished ...>"):
            c = CALL.match(rest)
            if c:
                pending[pid] = (t, c.group(1), rest)
            continue
        d = DURATION.search(rest)
        dur = float(d.group(1)) if d else 0.0
        r = RESUMED.match(rest)
        if r:
            start, name, text = pending.pop(pid, (t - dur, r.group(1), ""))
            out.append((pid, start, t, name, text + rest, rest))
            continue
        c = CALL.match(rest)
        if c:
            out.append((pid, t, t + dur, c.group(1), rest, rest))
        elif rest.startswith("+++ exited"):
            out.append((pid, t, t, "exit", rest, rest))
    out.sort(key=lambda x: x[1])
    return out


def main():
    cs = calls(sys.argv[1])
    if not cs:
        sys.exit("no calls in the trace")
    main_pid = cs[0][0]
    fds = {}
    for pid, s, e, name, text, res in cs:
        if name == "openat":
            m = re.search(r'"([^"]*)".*= (\d+)', text)
            if m:
                fds.setdefault(int(m.group(2)), []).append(m.group(1))

    def fd_named(name):
        # Opened by path, or by name relative to the batch folder's handle.
        return {fd for fd, names in fds.items()
                if any(n == name or n.endswith("/" + name) for n in names)}

    min_fds, part_fds = fd_named("min.txt"), {
        fd for fd, names in fds.items() if any(n.endswith(".zip.part") for n in names)}
    text_fds = fd_named("max.txt") | fd_named("mid.txt") | min_fds

    def fd_of(text):
        m = re.match(r"\w+\((\d+)", text)
        return int(m.group(1)) if m else -1

    start, end = cs[0][1], max(c[2] for c in cs)
    opened = min(s for pid, s, e, n, t, r in cs
                 if n == "openat" and re.search(r'"(?:[^"]*/)?min\.txt"', t))
    min_writes = [c for c in cs if c[3] == "write" and fd_of(c[4]) in min_fds]
    last_line = max(c[2] for c in min_writes) if min_writes else opened
    in_lines = [c for c in cs if c[0] == main_pid and opened <= c[1] < last_line]
    writes = sum(c[2] - c[1] for c in in_lines if c[3] == "write")
    waits = sum(c[2] - c[1] for c in in_lines if c[3] == "futex")

    def written(selected):
        total = 0
        for c in selected:
            m = re.search(r"= (\d+)", c[5])
            total += int(m.group(1)) if m and c[3] == "write" else 0
        return total

    text_bytes = written(c for c in cs if fd_of(c[4]) in text_fds)
    log_bytes = written(c for c in in_lines if fd_of(c[4]) == 2)
    main_writes = [c for c in in_lines if c[3] == "write"]
    others = sorted({c[0] for c in cs if c[0] != main_pid})
    # The Deflate thread: the other thread with the most calls.
    deflate = max(others, key=lambda p: sum(1 for c in cs if c[0] == p)) if others else None
    rows = [
        ("start: token, request, reply, files opened", opened - start),
        ("lines: from the files' opening to min.txt's last write", last_line - opened),
        ("  main thread: line making (the rest of its time)", last_line - opened - writes - waits),
        ("  main thread: write calls (%.0f MB of log, %.0f MB of text files)"
         % (log_bytes / 1e6, written(c for c in main_writes if fd_of(c[4]) in text_fds) / 1e6),
         writes),
        ("  main thread: waits for the Deflate thread", waits),
    ]
    if deflate is not None:
        own = [c for c in cs if c[0] == deflate]
        life = max(c[2] for c in own) - min(c[1] for c in own)
        idle = sum(c[2] - c[1] for c in own if c[3] == "futex")
        own_writes = [c for c in own if c[3] == "write"]
        file_writes = sum(c[2] - c[1] for c in own_writes if fd_of(c[4]) in min_fds)
        log_writes = sum(c[2] - c[1] for c in own_writes if fd_of(c[4]) == 2)
        stream = sum(c[2] - c[1] for c in own_writes if fd_of(c[4]) in part_fds)
        rows += [
            ("  Deflate thread: alive", life),
            ("    busy deflating", life - idle - stream - file_writes - log_writes),
            ("    write calls of min.txt (%.0f MB)"
             % (written(c for c in own_writes if fd_of(c[4]) in min_fds) / 1e6), file_writes),
            ("    write calls of the log (%.0f MB)"
             % (written(c for c in own_writes if fd_of(c[4]) == 2) / 1e6), log_writes),
            ("    write calls of the stream", stream),
            ("    idle, waiting for lines", idle),
        ]
    rows.append(("  (%.0f MB of text files in all)" % (text_bytes / 1e6), None))
    tail = [c for c in cs if c[0] == main_pid and c[1] >= last_line]

    def spent(names, fd_set=None):
        return sum(c[2] - c[1] for c in tail
                   if c[3] in names and (fd_set is None or fd_of(c[4]) in fd_set))

    rows += [
        ("after the last line", end - last_line),
        ("  wait for the stream's end", spent({"futex"})),
        ("  write calls of the rest of the archive", spent({"write"}, part_fds)),
        ("  flush (fdatasync of the archive, fsync of its folder)", spent({"fdatasync", "fsync"})),
        ("  rename into the archive's place", spent({"rename", "renameat", "renameat2"})),
        ("  removal of the batch folder", spent({"unlink", "unlinkat", "rmdir"})),
        ("total", end - start),
    ]
    width = max(len(r[0]) for r in rows)
    for label, seconds in rows:
        print("  %-*s %7.3f s" % (width, label, seconds) if seconds is not None else "  " + label)


if __name__ == "__main__":
    main()
