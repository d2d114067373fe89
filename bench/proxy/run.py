#!/usr/bin/env python3
"""Benchmark of the local proxy against a loopback mock upstream.

Measures, in one run, direct to the mock, through a bare two-hop relay to the
mock (the floor: it relays bytes and parses nothing), through the proxy converting to
OpenAI chat, through the same converting proxy to the mock over HTTPS (a
certificate made for the run, trusted by that proxy alone through
LUMENHOLD_CA_FILE), through the proxy passing Anthropic through, through the Claude
Desktop gateway of the passing proxy (/claude-desktop/v1/messages), and through
claude-code-router (installed with npm into a scratch folder outside the
repository when missing; --no-router skips it): requests per second, p50,
p99 and max latency at concurrency 1, 16 and 64, non-streamed and streamed
(20 events), every answer checked; time to first event and per-event delay on
a paced 200-event stream; peak resident memory of each server; and the time
from exec to the ready line of the headless program. Prints the figures and
the ratios, among them the proxy's req/s and CPU per request to the floor's,
which runs on the proxy's cores, and the https route's to the TLS floor's (the
same relay with one verified TLS connection to the HTTPS mock per client).

  bench/proxy/run.py [--build build] [--seconds 5] [--router-dir DIR] [--no-router]
"""
import argparse, json, os, re, resource, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

# Cores 0-1 are left alone; every server gets two cores of its own, wrk two
# (LH_BENCH_CPUS="mock;servers;wrk" moves them, say "8,9;10,11;12,13").
MOCK_CPUS, SERVER_CPUS, WRK_CPUS = os.environ.get("LH_BENCH_CPUS", "2,3;4,5;6,7").split(";")
CONNS = (1, 16, 64, 256, 1024)
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEY = "sk-bench-proxy-key"
GATEWAY_AUTH = "Bearer lhd-bench-gateway"
ANTHROPIC_BODY = json.dumps({"model": "claude-bench", "max_tokens": 20, "messages": [
    {"role": "user", "content": "Say hello in one short sentence, please."}]}, separators=(",", ":"))
OPENAI_BODY = json.dumps({"model": "bench-model", "max_tokens": 20, "messages": [
    {"role": "user", "content": "Say hello in one short sentence, please."}]}, separators=(",", ":"))


def stream_body(body, events):
    b = json.loads(body)
    b["stream"] = True
    b["max_tokens"] = events
    return json.dumps(b, separators=(",", ":"))


def start(cmd, cpus, env=None):
    p = subprocess.Popen(["taskset", "-c", cpus] + cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         env=env)
    line = p.stdout.readline()
    m = re.match(r"port (\d+)", line)
    if not m:
        raise SystemExit("did not start: " + " ".join(cmd))
    return p, int(m.group(1))


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, made in `folder`."""
    cert, key = os.path.join(folder, "mock.pem"), os.path.join(folder, "mock.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True, capture_output=True)
    return cert, key


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    v = float(m.group(1))
    return {"us": v / 1000, "ms": v, "s": v * 1000}[m.group(2)]


def cpu_seconds(pid):
    """User plus system CPU time of a process and its threads."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def perf_counts(pid, seconds):
    """Starts `perf stat` on `pid` for system calls and context switches; None without perf."""
    if not pid or not shutil.which("perf"):
        return None
    return subprocess.Popen(["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter,context-switches",
                             "-p", str(pid), "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def perf_result(p):
    if p is None:
        return {}
    err = p.communicate()[1]
    out = {}
    for line in err.splitlines():
        parts = line.split(",")
        if len(parts) > 2 and parts[0].strip().isdigit():
            out[parts[2]] = int(parts[0])
    return out


def wrk(url, body, key, conns, seconds, cpus, expect, pid=None, counts=False):
    auth = key if key and key.startswith("Bearer ") else ""
    env = dict(os.environ, LH_BENCH_BODY=body, LH_BENCH_KEY="" if auth else key or "", LH_BENCH_AUTH=auth,
               LH_BENCH_EXPECT=expect)
    threads = min(conns, 2)
    cpu0 = cpu_seconds(pid) if pid else 0.0
    counter = perf_counts(pid, max(seconds - 1, 1)) if counts else None
    out = subprocess.run(["taskset", "-c", cpus, "wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s",
                          "--timeout", "10s", "--latency", "-s", os.path.join(ROOT, "bench/proxy/whole.lua"), url],
                         env=env, capture_output=True, text=True).stdout
    cpu1 = cpu_seconds(pid) if pid else 0.0
    perf = perf_result(counter)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(re.search(r"\s50%\s+(\S+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    mx = to_ms(re.search(r"Latency\s+\S+\s+\S+\s+(\S+)", out).group(1))
    bad = re.search(r"bad (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    requests = max(rps * seconds, 1)
    r = {"rps": rps, "p50": p50, "p99": p99, "max": mx, "bad": int(bad.group(1)) if bad else -1,
         "socket_errors": errors.group(1) if errors else ""}
    timeouts = re.search(r"timeout (\d+)", r["socket_errors"])
    r["timeouts"] = int(timeouts.group(1)) if timeouts else 0
    if pid:
        r["cpu_us_per_request"] = (cpu1 - cpu0) / requests * 1e6
    if perf:
        # perf counts over seconds-1 of the run (all of a one-second run)
        span = requests * max(seconds - 1, 1) / seconds
        r["syscalls_per_request"] = perf.get("raw_syscalls:sys_enter", 0) / span
        r["switches_per_request"] = perf.get("context-switches", 0) / span
    return r


def probe(build, port, path, body, header, streams):
    out = subprocess.run([os.path.join(build, "proxy_stream_probe"), str(port), path, body, header,
                          "--streams", str(streams)], capture_output=True, text=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.strip().splitlines())}


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, deadline):
    end = time.time() + deadline
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


ROUTER_PACKAGE = "@musistudio/claude-code-router@2.0.0"


def start_router(folder, mock_port, cpus):
    """claude-code-router as a black box: installed into `folder` (outside the
    repository), HOME pointed there, one provider at the mock. Returns
    (process, port, key) or None with a line on stderr."""
    cli = os.path.join(folder, "node_modules", ".bin", "ccr")
    if not os.path.exists(cli):
        os.makedirs(folder, exist_ok=True)
        r = subprocess.run(["npm", "install", "--prefix", folder, "--no-audit", "--no-fund", ROUTER_PACKAGE],
                           capture_output=True, text=True)
        if r.returncode != 0 or not os.path.exists(cli):
            print("router: npm install failed: " + r.stderr[-400:], file=sys.stderr)
            return None
    home = os.path.join(folder, "home")
    conf = os.path.join(home, ".claude-code-router")
    os.makedirs(conf, exist_ok=True)
    port, key = free_port(), "sk-bench-router-key"
    with open(os.path.join(conf, "config.json"), "w") as f:
        json.dump({"PORT": port, "HOST": "127.0.0.1", "APIKEY": key, "LOG": False, "NON_INTERACTIVE_MODE": True,
                   "Providers": [{"name": "mock", "api_base_url": f"http://127.0.0.1:{mock_port}/chat/completions",
                                  "api_key": "sk-mock", "models": ["bench-model"]}],
                   "Router": {"default": "mock,bench-model"}}, f)
    env = dict(os.environ, HOME=home)
    p = subprocess.Popen(["taskset", "-c", cpus, cli, "start"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    if not wait_port(port, 30):
        os.killpg(p.pid, signal.SIGKILL)
        print("router: did not listen on its port", file=sys.stderr)
        return None
    return p, port, key


def listening_pid(port):
    """The process that listens on `port` (the router may run its server in a child)."""
    out = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True, text=True).stdout
    m = re.search(r"pid=(\d+)", out)
    return int(m.group(1)) if m else None


def startup_ms(build, runs=10):
    """Median time from exec to the ready line of the headless program."""
    times = []
    for _ in range(runs):
        # A file the program writes while it stops must not end the run.
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local/share"), LUMENHOLD_SERVE="127.0.0.1:0",
                       DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            t0 = time.perf_counter()
            p = subprocess.Popen([os.path.join(build, "lumenhold")], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
            line = p.stdout.readline()
            times.append((time.perf_counter() - t0) * 1000)
            p.send_signal(signal.SIGTERM)
            p.wait(20)
            if not line.startswith("Lumenhold UI:"):
                raise SystemExit("the headless program printed no ready line")
    return {"median": statistics.median(times), "min": min(times), "max": max(times)}


def floor_table(results, conns):
    """Each server's req/s and CPU per request as ratios to the floor's, and
    the median it adds to the mock's at one connection, beside the targets."""
    f = results["floor"]
    names = [n for n in ("direct", "proxy", "https", "pass", "gateway", "peer") if n in results]
    label = {"direct": "mock"}
    print(f"\nagainst the two-hop relay floor (the floor, then each server in turn, on cores {SERVER_CPUS}; "
          f"mock on {MOCK_CPUS}; wrk on {WRK_CPUS}):")
    print("| measure | floor |" + "".join(f" {label.get(n, n)} | {label.get(n, n)}/floor |" for n in names)
          + " target |")
    print("|---|---:|" + "---:|---:|" * len(names) + "---|")
    cell = lambda v: f"{v:.0f}" if v >= 100 else f"{v:.1f}"
    for kind in ("whole", "stream"):
        for m, what, target in (("rps", "req/s", "≥ 0.5×" if kind == "whole" else ""),
                                ("cpu_us_per_request", "CPU µs/request", "≤ 2×" if kind == "whole" else "≤ 3×")):
            for c in conns:
                k = f"{kind} c{c}"
                base = f[k].get(m)
                row = f"| {k} {what} | {cell(base) if base is not None else ''} |"
                for n in names:
                    v = results[n][k].get(m)
                    row += f" {cell(v)} | {v / base:.2f}× |" if v is not None and base else " | |"
                print(row + f" {target} |")
    if "whole c1" in f:
        d = results["direct"]["whole c1"]["p50"]
        row = f"| whole c1 median added to the mock's, ms | +{f['whole c1']['p50'] - d:.3f} |"
        for n in names:
            row += " | |" if n == "direct" else f" +{results[n]['whole c1']['p50'] - d:.3f} | |"
        print(row + " ≤ +0.05 |")
    if "https" in results:
        print("(the floor relays plain HTTP both ways: the https route's ratios to it include TLS on the upstream hop)")
    if "https" in results and "tlsfloor" in results:
        t = results["tlsfloor"]
        print(f"\nthe https route against the TLS relay floor (one verified TLS upstream connection per client), "
              f"on cores {SERVER_CPUS}:")
        print("| measure | TLS floor | https | https/TLS floor | target |")
        print("|---|---:|---:|---:|---|")
        for kind, target in (("whole", "≤ 2×"), ("stream", "≤ 3×")):
            for c in conns:
                k = f"{kind} c{c}"
                base, v = t[k].get("cpu_us_per_request"), results["https"][k].get("cpu_us_per_request")
                if base and v:
                    print(f"| {k} CPU µs/request | {cell(base)} | {cell(v)} | {v / base:.2f}× | {target} |")
        print(f"| peak RSS MiB | {t.get('peak_rss_mib', 0):.1f} | {results['https'].get('peak_rss_mib', 0):.1f} "
              f"| | < 40 |")
    if "https" in results and "proxy" in results:
        print("\nthe converting proxy to the mock over HTTPS against plain HTTP, same run:")
        print("| measure | http | https | https/http |")
        print("|---|---:|---:|---:|")
        for kind in ("whole", "stream"):
            for m, what in (("rps", "req/s"), ("cpu_us_per_request", "CPU µs/request"),
                            ("syscalls_per_request", "system calls/request"), ("p50", "p50 ms")):
                for c in conns:
                    k = f"{kind} c{c}"
                    h, t = results["proxy"][k].get(m), results["https"][k].get(m)
                    if h is None or t is None:
                        continue
                    print(f"| {k} {what} | {cell(h) if m != 'p50' else f'{h:.3f}'} | "
                          f"{cell(t) if m != 'p50' else f'{t:.3f}'} | {t / h if h else 0:.2f}× |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--peer-port", type=int)
    ap.add_argument("--peer-key", default="")
    ap.add_argument("--peer-pid", type=int)
    ap.add_argument("--mock-port", type=int, help="use a running mock (the one the peer points at)")
    ap.add_argument("--router-dir", default=os.path.join(os.path.expanduser("~"), ".cache", "lumenhold-bench",
                                                         "claude-code-router"))
    ap.add_argument("--no-router", action="store_true")
    # For a quick look at one change: a subset of routes and connection counts, no probe, no start-up.
    ap.add_argument("--routes", default="",
                    help="comma-separated subset of direct,floor,proxy,https,pass,gateway,peer "
                         "(the floor comes with any of proxy, https, pass or gateway)")
    ap.add_argument("--conns", default="", help="comma-separated connection counts (default 1,16,64,256,1024)")
    ap.add_argument("--quick", action="store_true", help="no paced probe, no start-up timing")
    args = ap.parse_args()
    conns = tuple(int(c) for c in args.conns.split(",")) if args.conns else CONNS
    if os.path.abspath(args.router_dir).startswith(ROOT + os.sep):
        raise SystemExit("--router-dir must lie outside the repository")
    b = args.build

    mock, mock_port = None, args.mock_port
    if not mock_port:
        mock, mock_port = start([os.path.join(b, "proxy_mock_upstream"), "--pace-us", "1000"], MOCK_CPUS)
    mock_url = f"http://127.0.0.1:{mock_port}"
    keep = args.routes.split(",") if args.routes else []
    # The same mock over HTTPS, its certificate trusted by the https proxy alone.
    tls_mock, https, https_port, scratch = None, None, None, None
    if not keep or "https" in keep:
        scratch = tempfile.mkdtemp(prefix="lh-proxy-bench-")
        cert, cert_key = make_certificate(scratch)
        tls_mock, tls_port = start([os.path.join(b, "proxy_mock_upstream"), "--pace-us", "1000",
                                    "--tls", cert, cert_key], MOCK_CPUS)
        https, https_port = start([os.path.join(b, "proxy_under_test"), f"https://127.0.0.1:{tls_port}",
                                   "openai_chat", KEY], SERVER_CPUS, dict(os.environ, LUMENHOLD_CA_FILE=cert))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    # The floor is what the proxy's figures are read against, so it comes with them.
    floor, floor_port = None, None
    if not keep or {"floor", "proxy", "https", "pass", "gateway"} & set(keep):
        floor, floor_port = start([os.path.join(b, "proxy_relay_floor"), str(mock_port)], SERVER_CPUS)
    # The https route's floor: the same relay, TLS to the HTTPS mock, its certificate verified.
    tls_floor, tls_floor_port = None, None
    if https:
        tls_floor, tls_floor_port = start([os.path.join(b, "proxy_relay_floor"), str(tls_port), "--tls", cert],
                                          SERVER_CPUS)
    proxy, proxy_port = start([os.path.join(b, "proxy_under_test"), mock_url, "openai_chat", KEY], SERVER_CPUS)
    passing, passing_port = start([os.path.join(b, "proxy_under_test"), mock_url, "anthropic", KEY], SERVER_CPUS)
    router = None
    if not args.no_router and not args.peer_port and (not args.routes or "peer" in args.routes.split(",")):
        router = start_router(args.router_dir, mock_port, SERVER_CPUS)
        if router:
            args.peer_port, args.peer_key = router[1], router[2]
            args.peer_pid = listening_pid(router[1])
    time.sleep(0.2)
    routes = {
        "direct": (f"{mock_url}/chat/completions", OPENAI_BODY, None, mock_port, "/chat/completions", ""),
        # The mock's own exchange relayed: the floor forwards whatever it gets.
        "floor": (f"http://127.0.0.1:{floor_port}/chat/completions", OPENAI_BODY, None, floor_port,
                  "/chat/completions", ""),
        "tlsfloor": (f"http://127.0.0.1:{tls_floor_port}/chat/completions", OPENAI_BODY, None, tls_floor_port,
                     "/chat/completions", ""),
        "proxy": (f"http://127.0.0.1:{proxy_port}/v1/messages", ANTHROPIC_BODY, KEY, proxy_port, "/v1/messages",
                  f"x-api-key: {KEY}"),
        "https": (f"http://127.0.0.1:{https_port}/v1/messages", ANTHROPIC_BODY, KEY, https_port, "/v1/messages",
                  f"x-api-key: {KEY}"),
        "pass": (f"http://127.0.0.1:{passing_port}/v1/messages", ANTHROPIC_BODY, KEY, passing_port,
                 "/v1/messages", f"x-api-key: {KEY}"),
        "gateway": (f"http://127.0.0.1:{passing_port}/claude-desktop/v1/messages", ANTHROPIC_BODY, GATEWAY_AUTH,
                    passing_port, "/claude-desktop/v1/messages", f"Authorization: {GATEWAY_AUTH}"),
    }
    if args.peer_port:
        routes["peer"] = (f"http://127.0.0.1:{args.peer_port}/v1/messages", ANTHROPIC_BODY, args.peer_key,
                          args.peer_port, "/v1/messages", f"x-api-key: {args.peer_key}")
    if not floor:
        del routes["floor"]
    if not https:
        del routes["https"]
        del routes["tlsfloor"]
    if keep:
        routes = {n: r for n, r in routes.items() if n in keep or n in ("direct", "floor", "tlsfloor")}
    results = {"load_average_at_start": os.getloadavg()[0],
               "pinning": {"mock": MOCK_CPUS, "servers": SERVER_CPUS, "wrk": WRK_CPUS}}
    pids = {"direct": mock.pid if mock else None, "floor": floor.pid if floor else None,
            "tlsfloor": tls_floor.pid if tls_floor else None, "proxy": proxy.pid,
            "https": https.pid if https else None, "pass": passing.pid, "gateway": passing.pid, "peer": args.peer_pid}
    try:
        for name, (url, body, key, port, path, header) in routes.items():
            r = results[name] = {}
            finish = "[DONE]" if name in ("direct", "floor", "tlsfloor") else "message_stop"
            for c in conns:
                r[f"whole c{c}"] = wrk(url, body, key, c, args.seconds, WRK_CPUS, "Hello from the mock upstream.",
                                       pids.get(name), counts=c in (1, 64))
            for c in conns:
                r[f"stream c{c}"] = wrk(url, stream_body(body, 20), key, c, args.seconds, WRK_CPUS, finish,
                                        pids.get(name), counts=c == 64)
            if not args.quick:
                r["paced"] = probe(b, port, path, stream_body(body, 200), header, 5)
        for n, pid in (("proxy", proxy.pid), ("https", pids["https"]), ("pass", passing.pid),
                       ("gateway", passing.pid)):
            if n in results:
                results[n]["peak_rss_mib"] = peak_rss_mib(pid)  # pass and gateway: the same process
        if mock:
            results["direct"]["peak_rss_mib"] = peak_rss_mib(mock.pid)
        if floor:
            results["floor"]["peak_rss_mib"] = peak_rss_mib(floor.pid)
        if tls_floor:
            results["tlsfloor"]["peak_rss_mib"] = peak_rss_mib(tls_floor.pid)
        if args.peer_pid:
            results["peer"]["peak_rss_mib"] = peak_rss_mib(args.peer_pid)
    finally:
        proxy.kill()
        passing.kill()
        if floor:
            floor.kill()
        if router:
            os.killpg(router[0].pid, signal.SIGKILL)
        if mock:
            mock.kill()
        if https:
            https.kill()
            tls_mock.kill()
        if tls_floor:
            tls_floor.kill()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    results["load_average_at_end"] = os.getloadavg()[0]
    if not args.quick and os.path.exists(os.path.join(b, "lumenhold")):
        results["startup_ms"] = startup_ms(b)

    print(json.dumps(results, indent=1))
    d = results["direct"]
    names = [n for n in ("floor", "tlsfloor", "proxy", "https", "pass", "gateway", "peer") if n in results]
    head = "| measure | mock |" + "".join(f" {n} | {n}/mock |" for n in names)
    if "peer" in results:
        head += " proxy/peer | pass/peer |"
    print("\n" + head)
    print("|---|---:|" + "---:|---:|" * len(names) + ("---:|---:|" if "peer" in results else ""))
    keys = [f"{kind} c{c}" for kind in ("whole", "stream") for c in conns]
    for k in keys:
        row = f"| {k} req/s | {d[k]['rps']:.0f} |"
        for n in names:
            row += f" {results[n][k]['rps']:.0f} | {results[n][k]['rps'] / d[k]['rps']:.2f} |"
        if "peer" in results:
            q = max(results["peer"][k]["rps"], 1)
            row += f" {results['proxy'][k]['rps'] / q:.1f} | {results['pass'][k]['rps'] / q:.1f} |"
        print(row)
    for k in keys:
        for pc in ("p50", "p99", "max"):
            row = f"| {k} {pc} ms | {d[k][pc]:.3f} |"
            for n in names:
                row += f" {results[n][k][pc]:.3f} | +{results[n][k][pc] - d[k][pc]:.3f} |"
            print(row + (" | |" if "peer" in results else ""))
    for k in ("ttfe_ms_median", "event_delay_ms_median", "event_delay_ms_p99") if not args.quick else ():
        row = f"| paced 200-event stream {k} | {d['paced'][k]:.3f} |"
        for n in names:
            row += f" {results[n]['paced'][k]:.3f} | +{results[n]['paced'][k] - d['paced'][k]:.3f} |"
        print(row + (" | |" if "peer" in results else ""))
    for k in keys:
        for m, label in (("cpu_us_per_request", "CPU µs/request"), ("syscalls_per_request", "system calls/request"),
                         ("switches_per_request", "context switches/request"), ("timeouts", "time-outs")):
            if m not in d.get(k, {}) and not any(m in results[n].get(k, {}) for n in names):
                continue
            if m == "timeouts" and not any(results[n][k].get(m) for n in ["direct"] + names):
                continue
            cell = lambda v: f"{v:.1f}" if isinstance(v, float) else str(v)
            row = f"| {k} {label} | {cell(d[k].get(m, ''))} |"
            for n in names:
                row += f" {cell(results[n][k].get(m, ''))} | |"
            print(row + (" | |" if "peer" in results else ""))
    row = f"| peak RSS MiB | {d.get('peak_rss_mib', 0):.1f} |"
    for n in names:
        row += f" {results[n].get('peak_rss_mib', 0):.1f} | |"
    print(row + (" | |" if "peer" in results else ""))
    bad = {n: sum(v["bad"] for k, v in results[n].items() if isinstance(v, dict) and "bad" in v)
           for n in ["direct"] + names}
    print(f"\nanswers failing the check: {bad}")
    st = results.get("startup_ms")
    if st:
        print(f"headless start, exec to ready line: median {st['median']:.1f} ms (min {st['min']:.1f}, max {st['max']:.1f})")
    if "floor" in results:
        floor_table(results, conns)
    if "https" in results:
        print("https: the converting proxy to a second mock (the same program with --tls, TLS 1.3, on the mock's "
              "cores); the mock and the floor columns stay plain HTTP")
    print(f"pinning: mock on cores {MOCK_CPUS}, each server (floor, proxy, https, pass, peer) in turn on {SERVER_CPUS}, "
          f"wrk on {WRK_CPUS}")
    print(f"load average (1 min): {results['load_average_at_start']:.1f} at the start, "
          f"{results['load_average_at_end']:.1f} at the end of the load runs")

if __name__ == "__main__":
    main()
