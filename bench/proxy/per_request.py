#!/usr/bin/env python3
"""Figures per request of the proxy that the machine's load does not move.

Starts the mock upstream and `proxy_under_test` (converting, or passing for
the pass and gateway routes; for the https route converting to the mock over
HTTPS, with a certificate made for the run that only this proxy trusts, through
LUMENHOLD_CA_FILE) under one counting tool, sends a warm-up, zeroes
the tool's counters, sends a fixed number of requests one after the other on
one kept connection (every answer checked), and prints the counts divided by
the number of requests:

  callgrind  user-space instructions (valgrind --tool=callgrind); the profile
             file is kept for callgrind_annotate
  malloc     heap allocations and frees (bench/proxy/malloc_count.c, built
             into the build folder, by LD_PRELOAD)
  strace     system calls by name (strace -f -c on every thread)

  bench/proxy/per_request.py [--build build] [--tool callgrind|malloc|strace]
      [--route proxy|https|pass|gateway] [--stream] [--requests 2000] [--warmup 200]
"""
import argparse, http.client, json, os, re, signal, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEY = "sk-bench-proxy-key"
BODY = {"model": "claude-bench", "max_tokens": 20,
        "messages": [{"role": "user", "content": "Say hello in one short sentence, please."}]}


def start(cmd, env=None):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    line = p.stdout.readline()
    m = re.match(r"port (\d+)", line)
    if not m:
        p.kill()
        raise SystemExit("did not start: " + " ".join(cmd))
    return p, int(m.group(1))


def drive(port, route, stream, count):
    body = dict(BODY, stream=True) if stream else BODY
    data = json.dumps(body, separators=(",", ":")).encode()
    path = "/claude-desktop/v1/messages" if route == "gateway" else "/v1/messages"
    headers = {"Content-Type": "application/json"}
    if route == "gateway":
        headers["Authorization"] = "Bearer lhd-bench-gateway"
    else:
        headers["x-api-key"] = KEY
    expect = b"message_stop" if stream else b"Hello from the mock upstream."
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for _ in range(count):
        conn.request("POST", path, data, headers)
        r = conn.getresponse()
        answer = r.read()
        if r.status != 200 or expect not in answer:
            raise SystemExit(f"bad answer: {r.status} {answer[:200]!r}")
    conn.close()


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no total in " + path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--tool", choices=("callgrind", "malloc", "strace"), default="callgrind")
    ap.add_argument("--route", choices=("proxy", "https", "pass", "gateway"), default="proxy")
    ap.add_argument("--stream", action="store_true", help="20-event streams instead of whole replies")
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--warmup", type=int, default=200)
    args = ap.parse_args()
    b = args.build
    work = tempfile.mkdtemp(prefix="lh-per-request-")
    env = dict(os.environ)
    mock_cmd, scheme = [os.path.join(b, "proxy_mock_upstream")], "http"
    if args.route == "https":
        cert, key = os.path.join(work, "mock.pem"), os.path.join(work, "mock.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True, capture_output=True)
        mock_cmd += ["--tls", cert, key]
        scheme = "https"
        env["LUMENHOLD_CA_FILE"] = cert
    mock, mock_port = start(mock_cmd)
    mode = "openai_chat" if args.route in ("proxy", "https") else "anthropic"
    cmd = [os.path.join(b, "proxy_under_test"), f"{scheme}://127.0.0.1:{mock_port}", mode, KEY]
    out = os.path.join(work, "callgrind.out")
    counts = os.path.join(work, "malloc.counts")
    if args.tool == "callgrind":
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-instr=no"] + cmd
    elif args.tool == "malloc":
        shim = os.path.join(b, "malloc_count.so")
        src = os.path.join(ROOT, "bench/proxy/malloc_count.c")
        if not os.path.exists(shim) or os.path.getmtime(shim) < os.path.getmtime(src):
            subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", shim, src], check=True)
        env.update(LD_PRELOAD=shim, LH_MALLOC_COUNT_FILE=counts)
    proxy, port = start(cmd, env)
    tracer = None
    try:
        drive(port, args.route, args.stream, args.warmup)
        if args.tool == "callgrind":
            subprocess.run(["callgrind_control", "-z", str(proxy.pid)], check=True, capture_output=True)
        elif args.tool == "malloc":
            proxy.send_signal(signal.SIGUSR2)
            time.sleep(0.2)
            with open(counts) as f:
                before = [int(v) for v in f.read().split()]
        else:
            tracer = subprocess.Popen(["strace", "-f", "-c", "-p", str(proxy.pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            time.sleep(1.0)
        drive(port, args.route, args.stream, args.requests)
        n = args.requests
        what = f"{args.route}, {'20-event stream' if args.stream else 'whole'}, {n} requests"
        if args.tool == "callgrind":
            subprocess.run(["callgrind_control", "-d", str(proxy.pid)], check=True, capture_output=True)
            dumps = sorted((p for p in os.listdir(work) if p.startswith("callgrind.out.")),
                           key=lambda p: int(p.rsplit(".", 1)[1]))
            path = os.path.join(work, dumps[-1])
            print(f"{what}: {callgrind_total(path) / n:,.0f} instructions per request (profile: {path})")
        elif args.tool == "malloc":
            proxy.send_signal(signal.SIGUSR2)
            time.sleep(0.2)
            with open(counts) as f:
                after = [int(v) for v in f.read().split()]
            print(f"{what}: {(after[0] - before[0]) / n:.2f} allocations, "
                  f"{(after[1] - before[1]) / n:.2f} frees per request")
        else:
            tracer.send_signal(signal.SIGINT)
            err = tracer.communicate(timeout=30)[1]
            print(f"{what}: system calls per request")
            total = 0
            for line in err.splitlines():
                parts = line.split()
                if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                    calls = int(parts[3])
                    errors = int(parts[4]) if len(parts) == 6 else 0
                    total += calls
                    if calls / n >= 0.01:
                        print(f"  {parts[-1]:<16} {calls / n:6.2f}" +
                              (f"  ({errors / n:.2f} failing)" if errors else ""))
            print(f"  {'total':<16} {total / n:6.2f}")
    finally:
        if tracer and tracer.poll() is None:
            tracer.kill()
        proxy.kill()
        mock.kill()
        proxy.wait()
        mock.wait()


if __name__ == "__main__":
    main()
