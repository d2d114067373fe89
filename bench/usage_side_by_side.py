#!/usr/bin/env python3
"""The usage dashboard beside ccusage 17.2.1 on one generated corpus.

    python3 bench/usage_side_by_side.py [--size S|M|L | --mb N] [--corpus DIR] [--keep]
                                        [--ccusage-dir DIR] [--runs N] [--cpus 2-7]

Generates a seeded corpus with build/usage_scan_bench (into a fresh folder under TMPDIR, removed
afterwards unless --keep; --corpus reuses one) without the Claude Code lines that are not valid
UTF-8: the program skips such a line, ccusage decodes it with replacement characters and counts
it, so on those days the two differ by design. Installs ccusage 17.2.1 with npm into
--ccusage-dir (default ~/.cache/lumenhold-bench/ccusage, never inside the repository) when it is
missing, and runs, all pinned to --cpus:

- the program's serve host (build/lumenhold, HOME at the corpus) answering get_usage_dashboard
  over HTTP as the page calls it (all history, every tool, the page's time-zone offset): cold
  (no cache file, fresh process; median of --runs), warm (the same process as the last cold
  call, nothing changed; median of --runs, at least five),
  warm after a restart (the cache file from the cold run; median of --runs restarts);
- `ccusage daily --json --offline --timezone UTC` (median of --runs);
- one thread reading every transcript file once (`usage_scan_bench --plain-read`).

Then it compares the per-day input, output, cache-read and cache-creation tokens of the Claude
Code requests (the dashboard with app "claude" at UTC against ccusage's days) and prints times
and peak memory side by side. Exit status 1 when any day differs.
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CCUSAGE_PACKAGE = "ccusage@17.2.1"
TOKEN = "usage-bench-token"


def pinned(cpus, cmd):
    return ["taskset", "-c", cpus] + cmd


def install_ccusage(folder):
    exe = os.path.join(folder, "node_modules", ".bin", "ccusage")
    if os.path.exists(exe):
        return exe
    os.makedirs(folder, exist_ok=True)
    r = subprocess.run(["npm", "install", "--prefix", folder, "--no-audit", "--no-fund", CCUSAGE_PACKAGE],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(exe):
        raise SystemExit("ccusage: npm install failed: " + r.stderr[-400:])
    return exe


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class ServeHost:
    """build/lumenhold in its serve host, HOME at the corpus."""

    def __init__(self, build, home, cpus):
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                    "LUMENHOLD_SERVE": "127.0.0.1:0", "LUMENHOLD_SERVE_TOKEN": TOKEN})
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(pinned(cpus, [os.path.join(build, "lumenhold")]), env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.time() + 60
        self.port = None
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            if line.startswith("Lumenhold UI: "):
                self.port = int(line.split("127.0.0.1:")[1].split("/")[0])
                break
        if self.port is None:
            self.stop()
            raise SystemExit("serve host: no ready line")
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)

    def cpu_ms(self):
        """User and system time of the serve host so far."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")

    def invoke(self, command, args):
        body = json.dumps(args)
        cpu0 = self.cpu_ms()
        t0 = time.perf_counter()
        self.conn.request("POST", "/api/invoke/" + command, body=body,
                          headers={"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json",
                                   "Host": "127.0.0.1:%d" % self.port})
        answer = json.loads(self.conn.getresponse().read())
        ms = (time.perf_counter() - t0) * 1000
        self.last_cpu_ms = self.cpu_ms() - cpu0
        if not answer.get("ok"):
            raise SystemExit("%s: %s" % (command, answer.get("error")))
        return ms, answer["result"]

    def peak_rss_mib(self):
        return peak_rss_mib(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# The page's call for "all history, every tool", in a UTC+8 browser.
PAGE_ALL = {"startTs": None, "endTs": None, "app": None, "model": None, "tzOffsetMinutes": -480}
CLAUDE_UTC = {"startTs": None, "endTs": None, "app": "claude", "model": None, "tzOffsetMinutes": 0}


def wait_for_cache_file(path):
    """The cache file is written after the answer; wait until it is there and settled."""
    deadline = time.time() + 120
    last = -1
    while time.time() < deadline:
        size = os.path.getsize(path) if os.path.exists(path) else -1
        if size > 0 and size == last:
            return size
        last = size
        time.sleep(0.25)
    raise SystemExit("the cache file was not written")


def run_ccusage(exe, home, cpus):
    """Time, answer and peak RSS (MiB) of one ccusage run."""
    env = dict(os.environ)
    env.update({"HOME": home, "TZ": "UTC", "NO_COLOR": "1"})
    env.pop("CLAUDE_CONFIG_DIR", None)
    with tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        proc = subprocess.Popen(pinned(cpus, [exe, "daily", "--json", "--offline", "--timezone", "UTC"]),
                                env=env, stdout=subprocess.PIPE, stderr=err)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        ms = (time.perf_counter() - t0) * 1000
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise SystemExit("ccusage failed: " + err.read().decode(errors="replace")[-400:])
    return ms, json.loads(out), usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", choices=["S", "M", "L"])
    ap.add_argument("--mb", type=int)
    ap.add_argument("--corpus")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--ccusage-dir", default=os.path.expanduser("~/.cache/lumenhold-bench/ccusage"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cpus", default="2-7")
    args = ap.parse_args()
    mb = args.mb or {"S": 20, "M": 500, "L": 3000}.get(args.size or "M")
    if os.path.abspath(args.ccusage_dir).startswith(ROOT + os.sep):
        raise SystemExit("--ccusage-dir must lie outside the repository")

    exe = install_ccusage(args.ccusage_dir)
    own = not args.corpus
    corpus = args.corpus or tempfile.mkdtemp(prefix="lumenhold-usage-side-")
    home = os.path.join(corpus, "home")
    bench = os.path.join(args.build, "usage_scan_bench")
    try:
        subprocess.run(pinned(args.cpus, [bench, "--mb", str(mb), "--corpus", corpus, "--generate-only",
                                          "--utf8-only"]),
                       check=True, stdout=subprocess.DEVNULL)
        plain = json.loads(subprocess.run(pinned(args.cpus, [bench, "--corpus", corpus, "--plain-read"]),
                                          check=True, capture_output=True, text=True).stdout.splitlines()[-1])
        data_dir = os.path.join(home, ".config", "com.lumenhold.desktop")
        cache_file = os.path.join(data_dir, "usage_scan_cache.json")
        if os.path.exists(cache_file):
            os.remove(cache_file)

        # Cold: a fresh process without the cache file, --runs times; the last one goes on with
        # the warm calls, and its cache file serves the restarts.
        cold, cold_cpus = [], []
        for _ in range(args.runs - 1):
            if os.path.exists(cache_file):
                os.remove(cache_file)
            host = ServeHost(args.build, home, args.cpus)
            try:
                cold.append(host.invoke("get_usage_dashboard", PAGE_ALL)[0])
                cold_cpus.append(host.last_cpu_ms)
                wait_for_cache_file(cache_file)
            finally:
                host.stop()
        if os.path.exists(cache_file):
            os.remove(cache_file)
        host = ServeHost(args.build, home, args.cpus)
        try:
            last_cold_ms, doc = host.invoke("get_usage_dashboard", PAGE_ALL)
            cold.append(last_cold_ms)
            cold_cpus.append(host.last_cpu_ms)
            cold_ms = statistics.median(cold)
            cold_cpu = statistics.median(cold_cpus)
            cold_rss = host.peak_rss_mib()
            # The cache file is written after the cold answer; warm calls are timed after it.
            cache_size = wait_for_cache_file(cache_file)
            warm, warm_cpu = [], []
            for _ in range(max(args.runs, 5)):
                warm.append(host.invoke("get_usage_dashboard", PAGE_ALL)[0])
                warm_cpu.append(host.last_cpu_ms)
            _, claude_doc = host.invoke("get_usage_dashboard", CLAUDE_UTC)
            rss = host.peak_rss_mib()
        finally:
            host.stop()
        restart, restart_cpu = [], []
        restart_rss = 0.0
        for _ in range(args.runs):
            host = ServeHost(args.build, home, args.cpus)
            try:
                restart.append(host.invoke("get_usage_dashboard", PAGE_ALL)[0])
                restart_cpu.append(host.last_cpu_ms)
                restart_rss = max(restart_rss, host.peak_rss_mib())
            finally:
                host.stop()

        cc_times = []
        cc_doc = None
        cc_rss = 0.0
        for _ in range(args.runs):
            ms, cc_doc, peak = run_ccusage(exe, home, args.cpus)
            cc_times.append(ms)
            cc_rss = max(cc_rss, peak)

        ours = {d["date"]: (d["inputTokens"], d["outputTokens"], d["cacheReadTokens"], d["cacheCreationTokens"])
                for d in claude_doc["daily"]}
        theirs = {d["date"]: (d["inputTokens"], d["outputTokens"], d["cacheReadTokens"], d["cacheCreationTokens"])
                  for d in cc_doc["daily"]}
        differing = sorted(day for day in set(ours) | set(theirs) if ours.get(day) != theirs.get(day))

        cc_ms = statistics.median(cc_times)
        warm_ms = statistics.median(warm)
        restart_ms = statistics.median(restart)
        rows = [
            ("corpus", "%.1f MB in %d files" % (plain["bytes"] / 1e6, plain["files"]), ""),
            ("dashboard requests (all tools)", str(doc["summary"]["totalRequests"]), ""),
            ("cold get_usage_dashboard (median)", "%.1f ms" % cold_ms,
             "min %.1f max %.1f; ccusage/cold %.1fx, cold/plain read %.2fx; CPU median %.0f ms" %
             (min(cold), max(cold), cc_ms / cold_ms, cold_ms / plain["plainReadMs"], cold_cpu)),
            ("warm, same process (median)", "%.1f ms" % warm_ms,
             "min %.1f max %.1f; CPU median %.0f ms" % (min(warm), max(warm), statistics.median(warm_cpu))),
            ("warm after a restart (median)", "%.1f ms" % restart_ms,
             "min %.1f max %.1f; CPU median %.0f ms" % (min(restart), max(restart), statistics.median(restart_cpu))),
            ("ccusage daily --json 17.2.1 (median)", "%.1f ms" % cc_ms,
             "min %.1f max %.1f" % (min(cc_times), max(cc_times))),
            ("one-thread plain read of the corpus", "%.1f ms" % plain["plainReadMs"], ""),
            ("peak RSS, serve host (cold, then all calls)", "%.1f / %.1f MiB" % (cold_rss, rss),
             "ccusage/ours %.1fx" % (cc_rss / rss)),
            ("peak RSS, serve host after a restart", "%.1f MiB" % restart_rss, ""),
            ("peak RSS, ccusage", "%.1f MiB" % cc_rss, ""),
            ("cache file", "%.1f MB" % (cache_size / 1e6), ""),
            ("Claude Code days compared", "%d (ours) / %d (ccusage)" % (len(ours), len(theirs)),
             "all equal" if not differing else "%d differ" % len(differing)),
        ]
        width = max(len(r[0]) for r in rows)
        print("pinned to cores %s; load average %s" % (args.cpus, " ".join("%.1f" % x for x in os.getloadavg())))
        for name, value, note in rows:
            print("%-*s  %-22s %s" % (width, name, value, note))
        print(json.dumps({"coldMs": cold, "coldCpuMs": cold_cpus, "warmMs": warm, "warmCpuMs": warm_cpu,
                          "restartMs": restart, "restartCpuMs": restart_cpu, "ccusageMs": cc_times,
                          "plainReadMs": plain["plainReadMs"], "servePeakRssMiB": rss,
                          "restartPeakRssMiB": restart_rss, "ccusagePeakRssMiB": cc_rss,
                          "days": len(ours), "differingDays": differing[:20]}))
        for day in differing[:10]:
            print("  %s: ours %s ccusage %s" % (day, ours.get(day), theirs.get(day)))
        return 1 if differing else 0
    finally:
        if own and not args.keep:
            shutil.rmtree(corpus, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
