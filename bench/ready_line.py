#!/usr/bin/env python3
"""Time from the start of the headless program to its ready line.

    bench/ready_line.py [--program build/lumenhold] [--runs 30] [--against OTHER]

Starts the program with LUMENHOLD_SERVE=127.0.0.1:0 in a private HOME (every
XDG folder inside it), waits for "Lumenhold UI: ..." on its standard output,
then ends it with SIGTERM. The first start of a fresh HOME (data directory,
desktop entry and icon made) and the later starts of the same HOME (nothing
to set up) are timed apart; each prints min, median, p90 and max in ms. The
HOME is removed at the end.

Beside the wall time it reads, at the ready line, how long the program's
threads ran on a CPU and how long they waited for one (the sum over
/proc/PID/task/*/schedstat): on a loaded machine the wall time is mostly the
wait, and the CPU time is the program's own share.

--against OTHER times a second program (an older build, say) start by start
in turn with the first, each in HOMEs of its own, so that both see the same
load; each is reported apart.
"""
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from private_home import program_env

READY = b"Lumenhold UI: "


def cpu_and_wait_ms(pid):
    """Nanoseconds on a CPU and waiting in a run queue, summed over the threads alive now."""
    run = wait = 0
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "schedstat")) as f:
                fields = f.read().split()
            run += int(fields[0])
            wait += int(fields[1])
        except (OSError, IndexError, ValueError):
            pass  # the thread ended meanwhile
    return run / 1e6, wait / 1e6


def start_once(program, home, timeout_s=20.0):
    env = program_env(home)
    began = time.perf_counter()
    child = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    try:
        while READY not in seen:
            left = timeout_s - (time.perf_counter() - began)
            if left <= 0:
                raise RuntimeError("no ready line within %.0f s" % timeout_s)
            ready, _, _ = select.select([child.stdout], [], [], left)
            if ready:
                chunk = os.read(child.stdout.fileno(), 4096)
                if not chunk:
                    raise RuntimeError("the program ended before its ready line (exit %s)" % child.wait())
                seen += chunk
        wall = (time.perf_counter() - began) * 1000.0
        cpu, wait = cpu_and_wait_ms(child.pid)
        return wall, cpu, wait
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
        child.wait()


def summary(label, values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]
    print("%-22s n=%-3d min %6.1f  median %6.1f  p90 %6.1f  max %6.1f ms"
          % (label, len(values), values[0], statistics.median(values), p90, values[-1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(os.path.dirname(__file__), "..", "build", "lumenhold"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--against", help="a second program, timed in turn with the first")
    args = parser.parse_args()
    programs = [os.path.abspath(args.program)]
    if args.against:
        programs.append(os.path.abspath(args.against))
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("not built: " + program)

    first = {p: [] for p in programs}
    later = {p: [] for p in programs}
    for round_no in range(max(1, args.runs // 5)):
        # Each round starts with the other program, so neither always goes first.
        order = programs if round_no % 2 == 0 else programs[::-1]
        homes = {p: tempfile.mkdtemp(prefix="lumenhold-ready-") for p in order}
        try:
            for p in order:
                first[p].append(start_once(p, homes[p]))
            # The later starts of one HOME.
            for _ in range(5):
                for p in order:
                    later[p].append(start_once(p, homes[p]))
        finally:
            for home in homes.values():
                shutil.rmtree(home, ignore_errors=True)
    for program in programs:
        if len(programs) > 1:
            print(program)
        for label, runs in (("first start", first[program]), ("later starts", later[program])):
            summary(label, [r[0] for r in runs])
            summary("  on a CPU", [r[1] for r in runs])
            summary("  waiting for a CPU", [r[2] for r in runs])


if __name__ == "__main__":
    main()
