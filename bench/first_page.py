#!/usr/bin/env python3
"""The window's first page: CPU seconds of the window program and its WebKit
processes from the start until the page's content is drawn and until all
has settled, pinned to a few cores, under Xvfb, beside a bare browser window
of the same WebKit as the floor.

    python3 bench/first_page.py [--program build/lumenhold-window ...] [--runs 5]
                                [--cpus 0,1] [--wm] [--no-compositing] [--no-floor]
                                [--floor-browser PATH] [--timeline]
                                [--same-home] [--size 1600x1000] [--env NAME=VALUE]

Each run starts the window program in a fresh private HOME (with --same-home:
one HOME for every run after a first, unmeasured start) and reads, through
its check hook (LUMENHOLD_WINDOW_PROBE): its first frame (the native
placeholder taken away, `splash-removed`), the page's content drawn (the
sidebar and the start page's cards on screen: the page's `content-drawn`
mark, which the window writes as `content-drawn`), then waits until the
program has settled (a whole second with less than 0.03 CPU seconds). The
CPU time (user + system) is that of every process of the program, from
/proc: the window program, WebKit's web and network processes and what they
started. The check hook's picture of the page is left out (a user's start
takes none). A build without the content mark is measured to its first frame.

The floor is WebKitGTK's MiniBrowser, shipped with the same WebKit, showing
bench/first_page_floor.html (one screen of static text) in its own fresh
HOME, with the same display, pinning and variables; its drawn moment is
the second frame after the parse (a console line), then it settles alike.

The runs alternate (the floor and each --program, run for run, each round
starting one further along the list), so that a machine getting busier or
quieter weighs on each alike, and a run starts only once every process of
the one before has ended; each gets its own medians, and the programs' are
given as ratios of the floor's settled CPU.
The load average before and after says how busy the machine was.
"""
import argparse
import glob
import json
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
HERE = os.path.dirname(os.path.abspath(__file__))
FLOOR_PAGE = os.path.join(HERE, "first_page_floor.html")
FLOOR_LINE = b"first-page-floor-drawn"
FLOOR = "floor"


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


def find_floor_browser():
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))
    return found[0] if found else None


def run_env(args, display, home):
    env = program_env(home)
    del env["LUMENHOLD_SERVE"]
    env.update(
        {
            "DISPLAY": display,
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
    return env


class Subject:
    """One thing measured: the floor browser or a window program."""

    def __init__(self, args, program):
        self.args = args
        self.program = program
        self.probe = None
        self.proc = None
        self.err = b""
        self.started_epoch = None

    @property
    def floor(self):
        return self.program == FLOOR

    def start(self, display, home):
        env = run_env(self.args, display, home)
        if self.floor:
            command = [
                self.args.floor_browser,
                "--enable-write-console-messages-to-stdout=true",
                "file://" + FLOOR_PAGE,
            ]
        else:
            self.probe = tempfile.mkdtemp(prefix="lh-first-page-probe-")
            # The picture is the window tests' and costs a paint of the page.
            open(os.path.join(self.probe, "no-picture"), "w").close()
            env["LUMENHOLD_WINDOW_PROBE"] = self.probe
            command = [self.program]
        self.started_epoch = time.time()
        proc = subprocess.Popen(
            ["taskset", "-c", self.args.cpus] + command,
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        os.set_blocking(proc.stderr.fileno(), False)
        self.proc = proc
        return proc

    def drain(self):
        """What the run has written on stderr so far (WebKit writes console lines there)."""
        try:
            chunk = os.read(self.proc.stderr.fileno(), 65536)
        except OSError:
            chunk = None
        while chunk:
            self.err += chunk
            try:
                chunk = os.read(self.proc.stderr.fileno(), 65536)
            except OSError:
                chunk = None
        return self.err

    def seen(self, name):
        return os.path.exists(os.path.join(self.probe, name))

    def first_frame(self):
        if not self.floor:
            return self.seen("splash-removed")
        return FLOOR_LINE in self.err

    def content(self):
        """True once drawn, False while not yet, None for a build without the mark."""
        if self.floor:
            return True
        if self.seen("content-drawn"):
            return True
        return None if self.seen("done") else False

    def timeline(self):
        if self.floor or not self.probe:
            return None
        try:
            with open(os.path.join(self.probe, "content-drawn"), encoding="utf-8") as f:
                timeline = json.loads(f.read() or "null")
        except (OSError, ValueError):
            return None
        if isinstance(timeline, dict) and "timeOrigin" in timeline:
            # From the program's start to the page's navigation.
            timeline["startedAfter"] = timeline["timeOrigin"] - self.started_epoch * 1000
        return timeline

    def finish(self):
        if self.probe:
            shutil.rmtree(self.probe, ignore_errors=True)
            self.probe = None


def wait_for_group_gone(pgid, limit=10):
    """Until no process of the run's group is left (WebKit's processes end
    after the program), so that their ending does not weigh on the next run."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        alive = False
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.getpgid(int(entry)) == pgid:
                        alive = True
                        break
                except OSError:
                    pass
        if not alive:
            return
        time.sleep(0.05)
    try:
        os.killpg(pgid, signal.SIGKILL)
    except OSError:
        pass


def one_run(args, program, display, home):
    subject = Subject(args, program)
    started = time.monotonic()
    proc = subject.start(display, home)
    frame = None  # (seconds, cpu)
    content = None
    last = None
    last_sum = None
    settled = None
    deadline = started + args.limit
    try:
        while time.monotonic() < deadline:
            subject.drain()
            if proc.poll() is not None:
                raise SystemExit(program + " ended: " + subject.drain().decode()[-2000:])
            now = time.monotonic()
            cpu = tree_cpu(proc.pid)
            if frame is None and subject.first_frame():
                frame = (now - started, cpu)
            if frame is not None and content is None:
                drawn = subject.content()
                if drawn is None:
                    # No content mark: settle from the first frame, as before it.
                    content = (None, None)
                    last, last_sum = frame[0] + started, sum(frame[1].values())
                elif drawn:
                    content = (now - started, cpu)
                    last, last_sum = now, sum(cpu.values())
            elif content is not None and now - last >= 1.0:
                total = sum(cpu.values())
                if total - last_sum < 0.03:
                    settled = (last - started, cpu)
                    break
                last, last_sum = now, total
            time.sleep(0.02)
        else:
            raise SystemExit("%s: not settled within %d s" % (program, args.limit))
        timeline = subject.timeline()
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        wait_for_group_gone(proc.pid)
        criticals = [
            line
            for line in subject.drain().decode("utf-8", "replace").splitlines()
            if "CRITICAL" in line
        ]
        subject.finish()
    return {
        "frame_s": frame[0],
        "frame_cpu": frame[1],
        "content_s": content[0],
        "content_cpu": content[1],
        "settled_s": settled[0],
        "settled_cpu": settled[1],
        "timeline": timeline,
        "criticals": criticals,
    }


def fmt(cpu):
    parts = ["%s %.2f" % (k, cpu.get(k, 0.0)) for k in ("window", "web", "network", "other")]
    return "%.2f (%s)" % (sum(cpu.values()), ", ".join(parts))


def describe(program, i, r):
    text = "%s run %d: first frame at %.2f s, CPU %s" % (program, i, r["frame_s"], fmt(r["frame_cpu"]))
    if program == FLOOR:
        pass
    elif r["content_cpu"] is not None:
        text += "; content at %.2f s, CPU %s" % (r["content_s"], fmt(r["content_cpu"]))
    else:
        text += "; no content mark"
    text += "; settled at %.2f s, CPU %s" % (r["settled_s"], fmt(r["settled_cpu"]))
    if r["criticals"]:
        text += "; %d GTK criticals" % len(r["criticals"])
    return text


def timeline_text(runs):
    """Median time of each mark and measure of the page, from its navigation's start
    (the program's start is the negative one)."""
    marks = {}
    for r in runs:
        if "startedAfter" in (r["timeline"] or {}):
            marks.setdefault(("program", "started"), []).append(
                (-r["timeline"]["startedAfter"], 0))
        for entry in (r["timeline"] or {}).get("entries", []):
            kind = entry.get("entryType")
            if kind == "navigation":
                for name in ("responseEnd", "domInteractive", "domContentLoadedEventEnd",
                             "loadEventEnd"):
                    marks.setdefault((kind, name), []).append((entry.get(name, 0), 0))
                continue
            key = (kind, entry.get("name"))
            marks.setdefault(key, []).append((entry.get("startTime", 0), entry.get("duration", 0)))
    rows = []
    for (kind, name), values in marks.items():
        if kind == "resource":
            continue
        start = statistics.median(v[0] for v in values)
        duration = statistics.median(v[1] for v in values)
        rows.append((start, "  %8.0f ms  %-10s %s%s" % (
            start, kind, name, " (%.0f ms)" % duration if duration else "")))
    return "\n".join(row for _, row in sorted(rows))


def main():
    here = os.path.dirname(HERE)
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--program", action="append", default=[],
                   help="the window program (repeatable; default build/lumenhold-window)")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cpus", default="0,1")
    p.add_argument("--size", default="1600x1000")
    p.add_argument("--wm", action="store_true", help="run openbox on the display")
    p.add_argument("--no-compositing", action="store_true")
    p.add_argument("--no-floor", action="store_true", help="leave the bare browser window out")
    p.add_argument("--floor-browser", default=find_floor_browser(),
                   help="the floor's browser (default: WebKitGTK 4.1's MiniBrowser)")
    p.add_argument("--timeline", action="store_true",
                   help="print the page's own marks and measures (median of the runs)")
    p.add_argument("--same-home", action="store_true")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="one more variable for every run (repeatable)")
    p.add_argument("--limit", type=float, default=120)
    args = p.parse_args()

    programs = args.program or [os.path.join(here, "build", "lumenhold-window")]
    if not args.no_floor:
        if not args.floor_browser or not os.access(args.floor_browser, os.X_OK):
            raise SystemExit("no MiniBrowser of WebKitGTK 4.1: give --floor-browser or --no-floor")
        programs = [FLOOR] + programs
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
            # Each round starts one further along, so none always follows the same.
            for program in programs[i % len(programs):] + programs[: i % len(programs)]:
                home = shared or tempfile.mkdtemp(prefix="lh-first-page-home-")
                if not shared:
                    homes.append(home)
                r = one_run(args, program, display, home)
                results[program].append(r)
                print(describe(program, i + 1, r), flush=True)
        floor_settled = None
        if FLOOR in results:
            floor_settled = statistics.median(sum(r["settled_cpu"].values()) for r in results[FLOOR])
        print("load average after the runs: %.2f %.2f %.2f" % os.getloadavg())
        for program, runs in results.items():
            def med(key, runs=runs):
                values = [sum(r[key].values()) for r in runs if r[key] is not None]
                return statistics.median(values) if values else None

            def part(kind, runs=runs):
                return statistics.median(r["settled_cpu"].get(kind, 0.0) for r in runs)

            def ratio(value):
                if value is None or not floor_settled:
                    return ""
                return " (%.2fx)" % (value / floor_settled)

            content = med("content_cpu")
            line = "%s median: CPU to the first frame %.2f s%s" % (
                program, med("frame_cpu"), ratio(med("frame_cpu")))
            if content is not None and program != FLOOR:
                line += ", to the content %.2f s%s" % (content, ratio(content))
            line += ", to settled %.2f s%s (window %.2f, web %.2f, network %.2f, other %.2f)" % (
                med("settled_cpu"), ratio(med("settled_cpu")), part("window"), part("web"),
                part("network"), part("other"))
            walls = [r["content_s"] for r in runs if r["content_s"] is not None]
            line += "; wall to the first frame %.2f s" % statistics.median(r["frame_s"] for r in runs)
            if walls and program != FLOOR:
                line += ", to the content %.2f s" % statistics.median(walls)
            print(line)
            if args.timeline and program != FLOOR:
                text = timeline_text(runs)
                if text:
                    print("%s page timeline (median ms from the navigation's start):\n%s" % (program, text))
        if floor_settled:
            print("ratios are of the floor's median CPU to settled, %.2f s" % floor_settled)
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
