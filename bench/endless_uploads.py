#!/usr/bin/env python3
"""Memory of the headless program under endless uploads.

    bench/endless_uploads.py [--program build/lumenhold] [--uploads 300]
                             [--seconds 40] [--chunk-kib 64] [--client-cpus 4-7]

Starts the program with LUMENHOLD_SERVE=127.0.0.1:0 and a known serve token
in a private HOME (every XDG folder inside it), with an OpenAI-style upstream
of its own on loopback. Through the serve host it adds a Claude Code profile
routed through the local proxy and switches to it, so the proxy runs and
takes that profile's key, as Claude Code does with what the switch wrote.

Then two phases, one after the other:

- proxy: `--uploads` connections, each a POST /v1/messages with the key and a
  chunked body that never ends (`--chunk-kib` chunks, sent as fast as the
  socket takes them), for `--seconds`;
- serve: the same against POST /api/invoke/get_profiles of the serve host,
  with its token.

During each phase the program's resident memory is sampled every 100 ms from
/proc, and once a second one ordinary request (Claude Code's own at the proxy,
a page load at the serve host) is sent and its status and time kept. It
prints per phase: the resident memory before, the peak during (VmHWM, reset
before the phase where the kernel allows it, else the largest sample), the
bytes sent, how the uploads ended (closed by the program, a 503 answer,
still open at the end), and the ordinary requests' statuses and slowest time.
Every request goes to 127.0.0.1 only; each phase stops by itself. The HOME is
removed at the end.
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from private_home import program_env

READY = b"Lumenhold UI: "
TOKEN = "bench-serve-token-0123456789abcdef"
KEY = "sk-bench-endless-0001"


class Upstream(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        body = json.dumps({
            "id": "c1", "object": "chat.completion", "model": "gpt-x",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},
                         "finish_reason": "stop"}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1},
        }).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def memory(pid):
    """(VmRSS, VmHWM) in KiB."""
    rss = hwm = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return rss, hwm


def reset_peak(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def invoke(port, command, args):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    body = json.dumps(args).encode()
    conn.request("POST", "/api/invoke/" + command, body,
                 {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
    res = conn.getresponse()
    text = res.read().decode()
    conn.close()
    if res.status != 200:
        raise RuntimeError("%s: HTTP %d %s" % (command, res.status, text))
    answer = json.loads(text)
    if not answer.get("ok"):
        raise RuntimeError("%s: %s" % (command, text))
    return answer["result"]


def endless(port, head, chunk, stop, outcome, sent):
    """One upload that never ends; records how it ended."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        outcome.append("refused")
        return
    s.settimeout(1.0)
    piece = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
    total = 0
    how = "open at the end"
    try:
        s.sendall(head)
        while not stop.is_set():
            try:
                n = s.send(piece)
                total += n
            except socket.timeout:
                continue
            except OSError:
                how = "closed"
                break
        if how == "closed":
            try:
                s.settimeout(2.0)
                answer = s.recv(200)
                if answer.startswith(b"HTTP/1.1 503"):
                    how = "503"
                elif answer.startswith(b"HTTP/1.1 4"):
                    how = answer[:12].decode(errors="replace")
            except OSError:
                pass
    finally:
        s.close()
        sent.append(total)
        outcome.append(how)


def ordinary(kind, port, statuses, times):
    began = time.perf_counter()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        if kind == "proxy":
            body = json.dumps({"model": "claude-x", "max_tokens": 8,
                               "messages": [{"role": "user", "content": "hi"}]}).encode()
            conn.request("POST", "/v1/messages", body,
                         {"x-api-key": KEY, "Content-Type": "application/json"})
        else:
            conn.request("POST", "/api/invoke/get_profiles", b"{}",
                         {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
        res = conn.getresponse()
        res.read()
        statuses.append(res.status)
        conn.close()
    except OSError as e:
        statuses.append(type(e).__name__)
    times.append(time.perf_counter() - began)


def phase(name, pid, port, head, args):
    stop = threading.Event()
    outcome, sent, statuses, times = [], [], [], []
    rss_before, _ = memory(pid)
    exact = reset_peak(pid)
    largest = rss_before
    chunk = b"x" * (args.chunk_kib * 1024)
    workers = [threading.Thread(target=endless, args=(port, head, chunk, stop, outcome, sent),
                                daemon=True) for _ in range(args.uploads)]
    for w in workers:
        w.start()
    began = time.perf_counter()
    next_ordinary = began + 1.0
    checks = []
    while time.perf_counter() - began < args.seconds:
        rss, _ = memory(pid)
        largest = max(largest, rss)
        if time.perf_counter() >= next_ordinary:
            next_ordinary += 1.0
            t = threading.Thread(target=ordinary, args=(name, port, statuses, times), daemon=True)
            t.start()
            checks.append(t)
        time.sleep(0.1)
    stop.set()
    for w in workers:
        w.join(10)
    for t in checks:
        t.join(35)
    rss_after, hwm = memory(pid)
    peak = max(hwm, largest) if exact else largest
    ends = {}
    for how in outcome:
        ends[how] = ends.get(how, 0) + 1
    codes = {}
    for s in statuses:
        codes[str(s)] = codes.get(str(s), 0) + 1
    print("%s: %d uploads for %d s" % (name, args.uploads, args.seconds))
    print("  resident before %.1f MiB, peak %.1f MiB (%s), after %.1f MiB" %
          (rss_before / 1024, peak / 1024, "VmHWM" if exact else "largest sample",
           rss_after / 1024))
    print("  sent %.2f GiB in all" % (sum(sent) / 2**30))
    print("  uploads ended: " + ", ".join("%s %d" % kv for kv in sorted(ends.items())))
    print("  ordinary requests: " + ", ".join("%s x%d" % kv for kv in sorted(codes.items())) +
          ("; slowest %.0f ms" % (max(times) * 1000) if times else ""))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/lumenhold")
    ap.add_argument("--uploads", type=int, default=300)
    ap.add_argument("--seconds", type=int, default=40)
    ap.add_argument("--chunk-kib", type=int, default=64)
    ap.add_argument("--client-cpus", default="")
    args = ap.parse_args()
    if args.client_cpus:
        cpus = set()
        for part in args.client_cpus.split(","):
            lo, _, hi = part.partition("-")
            cpus.update(range(int(lo), int(hi or lo) + 1))
        os.sched_setaffinity(0, cpus)

    upstream = ThreadingHTTPServer(("127.0.0.1", 0), Upstream)
    threading.Thread(target=upstream.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="lumenhold-bench-uploads-")
    proxy_port = free_port()
    env = program_env(home, LUMENHOLD_SERVE_TOKEN=TOKEN,
                      LUMENHOLD_CLAUDE_PROXY_PORT=str(proxy_port))
    child = subprocess.Popen([args.program], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    try:
        seen = b""
        deadline = time.time() + 30
        while READY not in seen or b"\n" not in seen.split(READY, 1)[1]:
            if time.time() > deadline:
                raise RuntimeError("no ready line")
            seen += os.read(child.stdout.fileno(), 4096)
        url = seen.split(READY, 1)[1].split(b"\n", 1)[0].decode()
        serve_port = int(url.split(":")[2].split("/")[0])

        upstream_url = "http://127.0.0.1:%d/v1" % upstream.server_address[1]
        added = invoke(serve_port, "add_profile", {
            "name": "Relay", "apiKey": KEY, "baseUrl": upstream_url, "modelId": "gpt-x",
            "apiFormat": "openai_chat"})
        switched = invoke(serve_port, "switch_profile", {"id": added["id"]})
        if not switched.get("success"):
            raise RuntimeError("switch failed: %s" % switched)
        statuses, times = [], []
        ordinary("proxy", proxy_port, statuses, times)
        if statuses != [200]:
            raise RuntimeError("the proxy does not answer: %s" % statuses)

        proxy_head = ("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nx-api-key: %s\r\n"
                      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      % (proxy_port, KEY)).encode()
        serve_head = ("POST /api/invoke/get_profiles HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                      "Authorization: Bearer %s\r\nContent-Type: application/json\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n" % (serve_port, TOKEN)).encode()
        print("program pid %d, proxy port %d, serve port %d" % (child.pid, proxy_port, serve_port))
        phase("proxy", child.pid, proxy_port, proxy_head, args)
        phase("serve", child.pid, serve_port, serve_head, args)
    finally:
        child.terminate()
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        upstream.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
