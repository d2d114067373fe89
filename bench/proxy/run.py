#!/usr/bin/env python3
"""Benchmark of the local proxy against a loopback mock upstream.

Measures, in one run, direct to the mock and through the proxy (and through a
peer proxy when --peer-port is given): requests per second and latency
percentiles at concurrency 1, 16 and 64, non-streamed and streamed (20 events),
time to first event and per-event delay on a paced 200-event stream, and the
proxy's peak resident memory. Prints a table of the figures and the ratios.

  bench/proxy/run.py [--build build] [--seconds 5] [--peer-port N --peer-key K]
"""
import argparse, json, os, re, subprocess, sys, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEY = "sk-bench-proxy-key"
ANTHROPIC_BODY = json.dumps({"model": "claude-bench", "max_tokens": 20, "messages": [
    {"role": "user", "content": "Say hello in one short sentence, please."}]}, separators=(",", ":"))
OPENAI_BODY = json.dumps({"model": "bench-model", "max_tokens": 20, "messages": [
    {"role": "user", "content": "Say hello in one short sentence, please."}]}, separators=(",", ":"))


def stream_body(body, events):
    b = json.loads(body)
    b["stream"] = True
    b["max_tokens"] = events
    return json.dumps(b, separators=(",", ":"))


def start(cmd, cpus):
    p = subprocess.Popen(["taskset", "-c", cpus] + cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    m = re.match(r"port (\d+)", line)
    if not m:
        raise SystemExit("did not start: " + " ".join(cmd))
    return p, int(m.group(1))


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    v = float(m.group(1))
    return {"us": v / 1000, "ms": v, "s": v * 1000}[m.group(2)]


def wrk(url, body, key, conns, seconds, cpus):
    env = dict(os.environ, LH_BENCH_BODY=body, LH_BENCH_KEY=key or "")
    threads = min(conns, 2)
    out = subprocess.run(["taskset", "-c", cpus, "wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s",
                          "--latency", "-s", os.path.join(ROOT, "bench/proxy/whole.lua"), url],
                         env=env, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(re.search(r"\s50%\s+(\S+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"rps": rps, "p50": p50, "p99": p99, "non2xx": int(errors.group(1)) if errors else 0}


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--peer-port", type=int)
    ap.add_argument("--peer-key", default="")
    ap.add_argument("--peer-pid", type=int)
    ap.add_argument("--mock-port", type=int, help="use a running mock (the one the peer points at)")
    args = ap.parse_args()
    b = args.build

    mock, mock_port = None, args.mock_port
    if not mock_port:
        mock, mock_port = start([os.path.join(b, "proxy_mock_upstream"), "--pace-us", "1000"], "0,1")
    mock_url = f"http://127.0.0.1:{mock_port}"
    proxy, proxy_port = start([os.path.join(b, "proxy_under_test"), mock_url, "openai_chat", KEY], "2-5")
    time.sleep(0.2)
    routes = {
        "direct": (f"{mock_url}/chat/completions", OPENAI_BODY, None, mock_port, "/chat/completions", ""),
        "proxy": (f"http://127.0.0.1:{proxy_port}/v1/messages", ANTHROPIC_BODY, KEY, proxy_port, "/v1/messages",
                  f"x-api-key: {KEY}"),
    }
    if args.peer_port:
        routes["peer"] = (f"http://127.0.0.1:{args.peer_port}/v1/messages", ANTHROPIC_BODY, args.peer_key,
                          args.peer_port, "/v1/messages", f"x-api-key: {args.peer_key}")
    results = {}
    try:
        for name, (url, body, key, port, path, header) in routes.items():
            r = results[name] = {}
            for c in (1, 16, 64):
                r[f"whole c{c}"] = wrk(url, body, key, c, args.seconds, "6,7")
            for c in (1, 16, 64):
                r[f"stream c{c}"] = wrk(url, stream_body(body, 20), key, c, args.seconds, "6,7")
            r["paced"] = probe(b, port, path, stream_body(body, 200), header, 5)
        results["proxy"]["peak_rss_mib"] = peak_rss_mib(proxy.pid)
        if args.peer_pid:
            results["peer"]["peak_rss_mib"] = peak_rss_mib(args.peer_pid)
    finally:
        proxy.kill()
        if mock:
            mock.kill()

    print(json.dumps(results, indent=1))
    d, p = results["direct"], results["proxy"]
    print("\n| measure | direct | proxy | proxy/direct |" + (" peer | proxy/peer |" if "peer" in results else ""))
    print("|---|---|---|---|" + ("---|---|" if "peer" in results else ""))
    for k in ("whole c1", "whole c16", "whole c64", "stream c1", "stream c16", "stream c64"):
        row = f"| {k} req/s | {d[k]['rps']:.0f} | {p[k]['rps']:.0f} | {p[k]['rps'] / d[k]['rps']:.2f} |"
        if "peer" in results:
            q = results["peer"][k]
            row += f" {q['rps']:.0f} | {p[k]['rps'] / max(q['rps'], 1):.1f} |"
        print(row)
    for k in ("whole c1", "whole c64", "stream c16"):
        for pc in ("p50", "p99"):
            row = f"| {k} {pc} ms | {d[k][pc]:.3f} | {p[k][pc]:.3f} | +{p[k][pc] - d[k][pc]:.3f} |"
            if "peer" in results:
                row += f" {results['peer'][k][pc]:.3f} | |"
            print(row)
    for k in ("ttfe_ms_median", "event_delay_ms_median", "event_delay_ms_p99"):
        row = f"| paced 200-event stream {k} | {d['paced'][k]:.3f} | {p['paced'][k]:.3f} | +{p['paced'][k] - d['paced'][k]:.3f} |"
        if "peer" in results:
            row += f" {results['peer']['paced'][k]:.3f} | |"
        print(row)
    print(f"| proxy peak RSS MiB | | {p['peak_rss_mib']:.1f} | |" +
          (f" {results['peer'].get('peak_rss_mib', 0):.1f} | |" if "peer" in results else ""))


if __name__ == "__main__":
    main()
