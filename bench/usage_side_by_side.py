#!/usr/bin/env python3
"""The usage dashboard beside ccusage 20 (and 17.2.1) on one generated corpus.

    python3 bench/usage_side_by_side.py [--size S|M|L | --mb N] [--corpus DIR] [--keep]
                                        [--ccusage-dir DIR] [--ccusage17-dir DIR] [--runs N]
                                        [--ccusage17-runs N] [--cpus 2-7]
                                        [--digest-only] [--record-golden]

Generates a seeded corpus with build/usage_scan_bench (into a fresh folder under TMPDIR, removed
afterwards unless --keep; --corpus reuses one) without the Claude Code lines that are not valid
UTF-8: the program skips such a line, ccusage decodes it with replacement characters and counts
it, so on those days the two differ by design. Installs ccusage 20 (its native binary, run
directly) and ccusage 17.2.1 with npm into --ccusage-dir and --ccusage17-dir (defaults under
~/.cache/lumenhold-bench, never inside the repository) when they are missing, and runs, all
pinned to --cpus:

- the program's serve host (build/lumenhold, HOME at the corpus) answering get_usage_dashboard
  over HTTP as the page calls it (all history, every tool, the page's time-zone offset): cold
  (no cache file, fresh process; median of --runs), warm (the same process as the last cold
  call, nothing changed; median of --runs, at least five),
  warm after a restart (the cache file from the cold run; median of --runs restarts); CPU time
  of the serve host during each call, and for cold also until its cache file is written;
- `ccusage daily --json --offline --timezone UTC` of ccusage 20 (median of --runs; CPU time
  and peak RSS from wait4) and of ccusage 17.2.1 (--ccusage17-runs, 0 leaves it out);
- one thread reading every transcript file once (`usage_scan_bench --plain-read`).

Then it compares the per-day input, output, cache-read and cache-creation tokens: the Claude Code
days (the dashboard with app "claude" at UTC) with `ccusage claude daily` of ccusage 20 and with
`ccusage daily` of 17.2.1, the Codex days (app "codex") with `ccusage codex daily` of ccusage 20.
The cold answers (all tools at the page's offset, Claude Code and Codex at UTC; "generatedAt" set
aside) are compared by digest with bench/usage_golden.json for the corpus size when it has them
(--record-golden writes them; --digest-only does nothing else), and the answers after a restart
with the cold one. Exit status 1 when any day or
digest differs.
"""

import argparse
import hashlib
import http.client
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# 20.0.24 is the newest ccusage whose native Linux binaries the registry has (20.0.26 ships
# none yet, and its launcher then has nothing to start).
CCUSAGE20_PACKAGE = "ccusage@20.0.24"
CCUSAGE17_PACKAGE = "ccusage@17.2.1"
GOLDEN = os.path.join(ROOT, "bench", "usage_golden.json")
TOKEN = "usage-bench-token"


def pinned(cpus, cmd):
    return ["taskset", "-c", cpus] + cmd


def npm_install(folder, package, exe):
    if os.path.exists(exe):
        return exe
    os.makedirs(folder, exist_ok=True)
    r = subprocess.run(["npm", "install", "--prefix", folder, "--no-audit", "--no-fund", package],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(exe):
        raise SystemExit("ccusage: npm install of %s failed: %s" % (package, r.stderr[-400:]))
    return exe


def install_ccusage20(folder):
    """The native binary itself: its npm launcher would add a Node start to every run."""
    arch = {"x86_64": "x64", "aarch64": "arm64", "arm64": "arm64"}.get(platform.machine(), "x64")
    exe = npm_install(folder, CCUSAGE20_PACKAGE,
                      os.path.join(folder, "node_modules", "@ccusage", "ccusage-linux-" + arch, "bin", "ccusage"))
    # The package may unpack it without its execute bit.
    if not os.access(exe, os.X_OK):
        os.chmod(exe, os.stat(exe).st_mode | 0o111)
    return exe


def install_ccusage17(folder):
    return npm_install(folder, CCUSAGE17_PACKAGE, os.path.join(folder, "node_modules", ".bin", "ccusage"))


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
        self.last_body = self.conn.getresponse().read()
        answer = json.loads(self.last_body)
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
CODEX_UTC = {"startTs": None, "endTs": None, "app": "codex", "model": None, "tzOffsetMinutes": 0}


def answer_digest(body):
    """SHA-256 of an answer with its time of answering set aside."""
    return hashlib.sha256(re.sub(rb'"generatedAt":-?[0-9]+', b'"generatedAt":0', body)).hexdigest()


def per_day(days):
    return {d["date"]: (d["inputTokens"], d["outputTokens"], d["cacheReadTokens"], d["cacheCreationTokens"])
            for d in days}


def differing_days(ours, theirs):
    return sorted(day for day in set(ours) | set(theirs) if ours.get(day) != theirs.get(day))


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


def run_ccusage(exe, home, cpus, command):
    """Time, CPU time, answer and peak RSS (MiB) of one ccusage run."""
    env = dict(os.environ)
    env.update({"HOME": home, "TZ": "UTC", "NO_COLOR": "1"})
    env.pop("CLAUDE_CONFIG_DIR", None)
    env.pop("CODEX_HOME", None)
    with tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        proc = subprocess.Popen(pinned(cpus, [exe] + command + ["--json", "--offline", "--timezone", "UTC"]),
                                env=env, stdout=subprocess.PIPE, stderr=err)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        ms = (time.perf_counter() - t0) * 1000
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise SystemExit("ccusage failed: " + err.read().decode(errors="replace")[-400:])
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
    return ms, cpu_ms, json.loads(out), usage.ru_maxrss / 1024.0


def cold_digests(build, home, cpus, cache_file):
    """Digests of the three cold answers of one fresh serve host without a cache file."""
    if os.path.exists(cache_file):
        os.remove(cache_file)
    host = ServeHost(build, home, cpus)
    try:
        out = {}
        for name, query in (("all", PAGE_ALL), ("claudeUtc", CLAUDE_UTC), ("codexUtc", CODEX_UTC)):
            host.invoke("get_usage_dashboard", query)
            out[name] = answer_digest(host.last_body)
        wait_for_cache_file(cache_file)
        return out
    finally:
        host.stop()


def check_golden(mb, digests, record):
    """Differences from the recorded digests of this corpus size (none recorded: none)."""
    golden = {}
    if os.path.exists(GOLDEN):
        with open(GOLDEN) as f:
            golden = json.load(f)
    if record:
        golden[str(mb)] = digests
        with open(GOLDEN, "w") as f:
            json.dump(golden, f, indent=2, sort_keys=True)
            f.write("\n")
        return []
    want = golden.get(str(mb))
    if want is None:
        return []
    return sorted(k for k in set(want) | set(digests) if want.get(k) != digests.get(k))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", choices=["S", "M", "L"])
    ap.add_argument("--mb", type=int)
    ap.add_argument("--corpus")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--ccusage-dir", default=os.path.expanduser("~/.cache/lumenhold-bench/ccusage20"))
    ap.add_argument("--ccusage17-dir", default=os.path.expanduser("~/.cache/lumenhold-bench/ccusage"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--ccusage17-runs", type=int, default=1)
    ap.add_argument("--cpus", default="2-7")
    ap.add_argument("--digest-only", action="store_true")
    ap.add_argument("--record-golden", action="store_true")
    args = ap.parse_args()
    mb = args.mb or {"S": 20, "M": 500, "L": 3000}.get(args.size or "M")
    for folder in (args.ccusage_dir, args.ccusage17_dir):
        if os.path.abspath(folder).startswith(ROOT + os.sep):
            raise SystemExit("--ccusage-dir and --ccusage17-dir must lie outside the repository")

    own = not args.corpus
    corpus = args.corpus or tempfile.mkdtemp(prefix="lumenhold-usage-side-")
    home = os.path.join(corpus, "home")
    bench = os.path.join(args.build, "usage_scan_bench")
    try:
        subprocess.run(pinned(args.cpus, [bench, "--mb", str(mb), "--corpus", corpus, "--generate-only",
                                          "--utf8-only"]),
                       check=True, stdout=subprocess.DEVNULL)
        data_dir = os.path.join(home, ".config", "com.lumenhold.desktop")
        cache_file = os.path.join(data_dir, "usage_scan_cache.json")
        if args.digest_only:
            digests = cold_digests(args.build, home, args.cpus, cache_file)
            wrong = check_golden(mb, digests, args.record_golden)
            print(json.dumps({"mb": mb, "digests": digests, "differingDigests": wrong}))
            return 1 if wrong else 0

        cc20 = install_ccusage20(args.ccusage_dir)
        cc17 = install_ccusage17(args.ccusage17_dir) if args.ccusage17_runs > 0 else None
        plain = json.loads(subprocess.run(pinned(args.cpus, [bench, "--corpus", corpus, "--plain-read"]),
                                          check=True, capture_output=True, text=True).stdout.splitlines()[-1])
        if os.path.exists(cache_file):
            os.remove(cache_file)

        # Cold: a fresh process without the cache file, --runs times; the last one goes on with
        # the warm calls, and its cache file serves the restarts.
        cold, cold_cpus, cold_write_cpus = [], [], []
        for _ in range(args.runs - 1):
            if os.path.exists(cache_file):
                os.remove(cache_file)
            host = ServeHost(args.build, home, args.cpus)
            try:
                cpu0 = host.cpu_ms()
                cold.append(host.invoke("get_usage_dashboard", PAGE_ALL)[0])
                cold_cpus.append(host.last_cpu_ms)
                wait_for_cache_file(cache_file)
                cold_write_cpus.append(host.cpu_ms() - cpu0)
            finally:
                host.stop()
        if os.path.exists(cache_file):
            os.remove(cache_file)
        host = ServeHost(args.build, home, args.cpus)
        try:
            cpu0 = host.cpu_ms()
            last_cold_ms, doc = host.invoke("get_usage_dashboard", PAGE_ALL)
            digests = {"all": answer_digest(host.last_body)}
            cold.append(last_cold_ms)
            cold_cpus.append(host.last_cpu_ms)
            cold_ms = statistics.median(cold)
            cold_cpu = statistics.median(cold_cpus)
            cold_rss = host.peak_rss_mib()
            # The cache file is written after the cold answer; warm calls are timed after it.
            cache_size = wait_for_cache_file(cache_file)
            cold_write_cpus.append(host.cpu_ms() - cpu0)
            warm, warm_cpu = [], []
            for _ in range(max(args.runs, 5)):
                warm.append(host.invoke("get_usage_dashboard", PAGE_ALL)[0])
                warm_cpu.append(host.last_cpu_ms)
            _, claude_doc = host.invoke("get_usage_dashboard", CLAUDE_UTC)
            digests["claudeUtc"] = answer_digest(host.last_body)
            _, codex_doc = host.invoke("get_usage_dashboard", CODEX_UTC)
            digests["codexUtc"] = answer_digest(host.last_body)
            rss = host.peak_rss_mib()
        finally:
            host.stop()
        restart, restart_cpu = [], []
        restart_rss = 0.0
        restart_same = True  # the answer from the cache file is the cold one
        for _ in range(args.runs):
            host = ServeHost(args.build, home, args.cpus)
            try:
                restart.append(host.invoke("get_usage_dashboard", PAGE_ALL)[0])
                restart_cpu.append(host.last_cpu_ms)
                restart_same &= answer_digest(host.last_body) == digests["all"]
                restart_rss = max(restart_rss, host.peak_rss_mib())
            finally:
                host.stop()

        cc_times, cc_cpus = [], []
        cc_rss = 0.0
        for _ in range(args.runs):
            ms, cpu, _, peak = run_ccusage(cc20, home, args.cpus, ["daily"])
            cc_times.append(ms)
            cc_cpus.append(cpu)
            cc_rss = max(cc_rss, peak)
        cc20_claude = run_ccusage(cc20, home, args.cpus, ["claude", "daily"])[2]
        cc20_codex = run_ccusage(cc20, home, args.cpus, ["codex", "daily"])[2]
        cc17_times = []
        cc17_rss = 0.0
        cc17_doc = None
        for _ in range(args.ccusage17_runs):
            ms, _, cc17_doc, peak = run_ccusage(cc17, home, args.cpus, ["daily"])
            cc17_times.append(ms)
            cc17_rss = max(cc17_rss, peak)

        ours_claude = per_day(claude_doc["daily"])
        ours_codex = per_day(codex_doc["daily"])
        differing = {"claude/ccusage20": differing_days(ours_claude, per_day(cc20_claude["daily"])),
                     "codex/ccusage20": differing_days(ours_codex, per_day(cc20_codex["daily"]))}
        if cc17_doc is not None:
            differing["claude/ccusage17"] = differing_days(ours_claude, per_day(cc17_doc["daily"]))
        wrong_digests = check_golden(mb, digests, args.record_golden)
        if not restart_same:
            wrong_digests.append("all after a restart")

        cc_ms = statistics.median(cc_times)
        cc_cpu = statistics.median(cc_cpus)
        cold_write_cpu = statistics.median(cold_write_cpus)
        warm_ms = statistics.median(warm)
        restart_ms = statistics.median(restart)
        agreement = ", ".join("%s %s" % (k, "all equal" if not v else "%d differ" % len(v))
                              for k, v in differing.items())
        rows = [
            ("corpus", "%.1f MB in %d files" % (plain["bytes"] / 1e6, plain["files"]), ""),
            ("dashboard requests (all tools)", str(doc["summary"]["totalRequests"]), ""),
            ("cold get_usage_dashboard (median)", "%.1f ms" % cold_ms,
             "min %.1f max %.1f; ccusage 20/cold %.1fx, cold/plain read %.2fx" %
             (min(cold), max(cold), cc_ms / cold_ms, cold_ms / plain["plainReadMs"])),
            ("cold, CPU (median)", "%.0f ms" % cold_cpu,
             "%.2fx ccusage 20's (goal <= 0.3); until the cache file is written %.0f ms (%.2fx)" %
             (cold_cpu / cc_cpu, cold_write_cpu, cold_write_cpu / cc_cpu)),
            ("warm, same process (median)", "%.1f ms" % warm_ms,
             "min %.1f max %.1f; CPU median %.0f ms" % (min(warm), max(warm), statistics.median(warm_cpu))),
            ("warm after a restart (median)", "%.1f ms" % restart_ms,
             "min %.1f max %.1f; CPU median %.0f ms" % (min(restart), max(restart), statistics.median(restart_cpu))),
            ("ccusage 20 daily --json (median)", "%.1f ms" % cc_ms,
             "min %.1f max %.1f; CPU median %.0f ms" % (min(cc_times), max(cc_times), cc_cpu)),
            ("ccusage 17.2.1 daily --json (median)",
             "%.1f ms" % statistics.median(cc17_times) if cc17_times else "-",
             "ccusage 17/cold %.0fx" % (statistics.median(cc17_times) / cold_ms) if cc17_times else ""),
            ("one-thread plain read of the corpus", "%.1f ms" % plain["plainReadMs"], ""),
            ("peak RSS, serve host (cold, then all calls)", "%.1f / %.1f MiB" % (cold_rss, rss), ""),
            ("peak RSS, serve host after a restart", "%.1f MiB" % restart_rss, ""),
            ("peak RSS, ccusage 20 / 17.2.1", "%.1f / %.1f MiB" % (cc_rss, cc17_rss), ""),
            ("cache file", "%.1f MB" % (cache_size / 1e6), ""),
            ("days compared", "Claude Code %d, Codex %d" % (len(ours_claude), len(ours_codex)), agreement),
            ("answer digests", "all, claudeUtc, codexUtc",
             "equal to the recorded ones" if not wrong_digests else "differ: " + ", ".join(wrong_digests)),
        ]
        width = max(len(r[0]) for r in rows)
        print("pinned to cores %s; load average %s" % (args.cpus, " ".join("%.1f" % x for x in os.getloadavg())))
        for name, value, note in rows:
            print("%-*s  %-22s %s" % (width, name, value, note))
        print(json.dumps({"coldMs": cold, "coldCpuMs": cold_cpus, "coldWithWriteCpuMs": cold_write_cpus,
                          "warmMs": warm, "warmCpuMs": warm_cpu, "restartMs": restart,
                          "restartCpuMs": restart_cpu, "ccusage20Ms": cc_times, "ccusage20CpuMs": cc_cpus,
                          "ccusage17Ms": cc17_times, "plainReadMs": plain["plainReadMs"],
                          "servePeakRssMiB": rss, "restartPeakRssMiB": restart_rss,
                          "ccusage20PeakRssMiB": cc_rss, "ccusage17PeakRssMiB": cc17_rss,
                          "claudeDays": len(ours_claude), "codexDays": len(ours_codex),
                          "differingDays": {k: v[:20] for k, v in differing.items()},
                          "digests": digests, "differingDigests": wrong_digests}))
        return 1 if any(differing.values()) or wrong_digests else 0
    finally:
        if own and not args.keep:
            shutil.rmtree(corpus, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
