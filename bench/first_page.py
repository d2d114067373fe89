#!/usr/bin/env python3
"""The window's first drawn page: CPU seconds of the window program and its
WebKit processes from the start until the page has drawn, pinned to a few
cores, under Xvfb.

    python3 bench/first_page.py [--program build/lumenhold-window ...] [--runs 5]
                                [--cpus 0,1] [--wm] [--no-compositing]
                                [--same-home] [--size 1600x1000] [--env NAME=VALUE]

Each run starts the window program in a fresh private HOME (with --same-home:
one HOME for every run after a first, unmeasured start), waits for the window
to take its placeholder away (the page's first frame, `splash-removed` of
LUMENHOLD_WINDOW_PROBE), then until the program has settled (a whole second
with less than 0.03 CPU seconds), and reads the CPU time (user + system) of
every process of the program from /proc: the window program, WebKit's web
and network processes and what they started. Prints each run and the medians;
the load average before and after says how busy the machine was. Given more
than one --program (say the build before a change and after it), the runs
alternate between them, so that a machine getting busier or quieter meanwhile
weighs on each alike, and each gets its own medians.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from private_home import program_env  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def proc_stat(pid):
    """(name, ppid, own CPU seconds, reaped children's CPU seconds) or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    name = text[text.index("(") + 1 : text.rindex(")")]
    fields = text[text.rindex(")") + 2 :].split()
    ppid = int(fields[1])
    own = (int(fields[11]) + int(fields[12])) / TICK
    reaped = (int(fields[13]) + int(fields[14])) / TICK
    return name, ppid, own, reaped


def tree_cpu(root):
    """CPU seconds of `root` and its descendants, by process kind."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            s = proc_stat(int(entry))
            if s:
                stats[int(entry)] = s
    children = {}
    for pid, (_, ppid, _, _) in stats.items():
        children.setdefault(ppid, []).append(pid)
    kinds = {}
    stack = [root]
    while stack:
        pid = stack.pop()
        if pid not in stats:
            continue
        name, _, own, reaped = stats[pid]
        if name.startswith("WebKitWebProces"):
            kind = "web"
        elif name.startswith("WebKitNetworkPr"):
            kind = "network"
        elif pid == root:
            kind = "window"
        else:
            kind = "other"
        kinds[kind] = kinds.get(kind, 0.0) + own
        kinds["other"] = kinds.get("other", 0.0) + reaped
        stack.extend(children.get(pid, []))
    return kinds


def start_display(size, wm):
    """Xvfb on a free display (and openbox on it with --wm)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size + "x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    display = ":" + number.decode().strip()
    procs = [xvfb]
    if wm:
        if not shutil.which("openbox"):
            raise SystemExit("--wm needs openbox")
        procs.append(
            subprocess.Popen(
                ["openbox"],
                env={**os.environ, "DISPLAY": display},
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        )
        time.sleep(0.5)
    return display, procs


def one_run(args, program, display, home):
    probe = tempfile.mkdtemp(prefix="lh-first-page-probe-")
    env = program_env(home)
    del env["LUMENHOLD_SERVE"]
    env.update(
        {
            "DISPLAY": display,
            "LUMENHOLD_WINDOW_PROBE": probe,
            # Root in a container has no user namespaces for WebKit's sandbox.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
    )
    if args.no_compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    for pair in args.env:
        name, _, value = pair.partition("=")
        env[name] = value
    started = time.monotonic()
    proc = subprocess.Popen(
        ["taskset", "-c", args.cpus, program],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    drawn_at = None
    drawn_cpu = None
    last = None
    last_sum = None
    settled = None
    deadline = started + args.limit
    try:
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise SystemExit("the program ended: " + proc.stderr.read().decode()[-2000:])
            now = time.monotonic()
            cpu = tree_cpu(proc.pid)
            if drawn_at is None and os.path.exists(os.path.join(probe, "splash-removed")):
                drawn_at, drawn_cpu = now - started, cpu
                last, last_sum = now, sum(cpu.values())
            elif drawn_at is not None and now - last >= 1.0:
                total = sum(cpu.values())
                if total - last_sum < 0.03:
                    settled = (last - started, cpu)
                    break
                last, last_sum = now, total
            time.sleep(0.02)
        else:
            raise SystemExit("no drawn page within %d s" % args.limit)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        criticals = [
            line
            for line in proc.stderr.read().decode("utf-8", "replace").splitlines()
            if "CRITICAL" in line
        ]
        shutil.rmtree(probe, ignore_errors=True)
    return {
        "drawn_s": drawn_at,
        "drawn_cpu": drawn_cpu,
        "settled_s": settled[0],
        "settled_cpu": settled[1],
        "criticals": criticals,
    }


def fmt(cpu):
    parts = ["%s %.2f" % (k, cpu.get(k, 0.0)) for k in ("window", "web", "network", "other")]
    return "%.2f (%s)" % (sum(cpu.values()), ", ".join(parts))


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--program", action="append", default=[],
                   help="the window program (repeatable; default build/lumenhold-window)")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cpus", default="0,1")
    p.add_argument("--size", default="1600x1000")
    p.add_argument("--wm", action="store_true", help="run openbox on the display")
    p.add_argument("--no-compositing", action="store_true")
    p.add_argument("--same-home", action="store_true")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="one more variable for the program (repeatable)")
    p.add_argument("--limit", type=float, default=120)
    args = p.parse_args()

    programs = args.program or [os.path.join(here, "build", "lumenhold-window")]
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    display, procs = start_display(args.size, args.wm)
    homes = []
    try:
        shared = None
        if args.same_home:
            shared = tempfile.mkdtemp(prefix="lh-first-page-home-")
            homes.append(shared)
            for program in programs:
                one_run(args, program, display, shared)
        results = {program: [] for program in programs}
        for i in range(args.runs):
            for program in programs:
                home = shared or tempfile.mkdtemp(prefix="lh-first-page-home-")
                if not shared:
                    homes.append(home)
                r = one_run(args, program, display, home)
                results[program].append(r)
                print(
                    "%s run %d: drawn at %.2f s, CPU %s; settled at %.2f s, CPU %s%s"
                    % (
                        program,
                        i + 1,
                        r["drawn_s"],
                        fmt(r["drawn_cpu"]),
                        r["settled_s"],
                        fmt(r["settled_cpu"]),
                        "; %d GTK criticals" % len(r["criticals"]) if r["criticals"] else "",
                    ),
                    flush=True,
                )
        for program, runs in results.items():
            med = lambda key: statistics.median(sum(r[key].values()) for r in runs)  # noqa: E731
            part = lambda kind: statistics.median(r["settled_cpu"].get(kind, 0.0) for r in runs)  # noqa: E731
            print(
                "%s median: CPU to the drawn page %.2f s, to settled %.2f s (window %.2f, web %.2f, "
                "network %.2f, other %.2f); wall to drawn %.2f s"
                % (program, med("drawn_cpu"), med("settled_cpu"), part("window"), part("web"),
                   part("network"), part("other"), statistics.median(r["drawn_s"] for r in runs))
            )
        for line in sorted({c for runs in results.values() for r in runs for c in r["criticals"]}):
            print("critical:", line)
    finally:
        for proc in reversed(procs):
            proc.terminate()
            proc.wait()
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
