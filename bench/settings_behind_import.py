#!/usr/bin/env python3
"""How long the settings answer waits while an import and a profile edit run.

    bench/settings_behind_import.py [--program build/lumenhold] [--profiles 10000]
                                    [--runs 3] [--against OTHER]

Starts the headless program in a private HOME (every XDG folder inside it),
adds one Claude Code profile, then, as the settings page would: starts
`import_profiles` of a file of --profiles Claude Code profiles; while it runs,
one client edits the profile added (`update_profile`, one edit after the
other) and another asks `get_app_settings` every 20 ms. Prints the longest
and the median settings answer during the import (the figures), the edits
made and their longest answer, and the import's answer time, each as the
median over the runs with every run's figure. The HOME is removed at the end
of each run.

--against OTHER runs a second program (an older build, say) run by run in
turn with the first, so both see the same load; each is reported apart.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request
import uuid

from private_home import program_env

READY = "Lumenhold UI: "


def one_run(program, count):
    home = tempfile.mkdtemp(prefix="settings-behind-import-")
    proc = subprocess.Popen([program], env=program_env(home), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        url = ""
        while READY not in url:
            url = proc.stdout.readline().decode()
            if not url:
                raise SystemExit(program + " ended before its ready line")
        base, token = url.split(READY)[1].strip().split("/#token=")

        def call(name, args=None):
            req = urllib.request.Request(base + "/api/invoke/" + name,
                                         data=json.dumps(args or {}).encode(),
                                         headers={"Authorization": "Bearer " + token})
            began = time.monotonic()
            body = json.loads(urllib.request.urlopen(req, timeout=300).read())
            if not body.get("ok"):
                raise SystemExit(name + " failed: " + json.dumps(body)[:200])
            return time.monotonic() - began, body["result"]

        profiles = [{"id": str(uuid.uuid4()), "name": "P%d" % i, "apiKey": "sk-%d" % i,
                     "baseUrl": "https://h%d.example" % i, "createdAt": "1", "isActive": False}
                    for i in range(count)]
        src = os.path.join(home, "import.json")
        with open(src, "w") as f:
            json.dump({"profiles": profiles}, f)
        _, added = call("add_profile",
                        {"name": "mine", "apiKey": "sk-m", "baseUrl": "https://m.example"})
        took = {}
        done = threading.Event()

        def do_import():
            took["import"] = call("import_profiles", {"src": src})[0]
            done.set()

        edits = []

        def edit():
            n = 0
            while not done.is_set():
                n += 1
                edits.append(call("update_profile", {"id": added["id"], "name": "mine %d" % n,
                                                     "apiKey": "", "baseUrl": "https://m.example"})[0])

        importer = threading.Thread(target=do_import)
        editor = threading.Thread(target=edit)
        importer.start()
        editor.start()
        settings = []
        while not done.is_set():
            settings.append(call("get_app_settings")[0])
            time.sleep(0.02)
        importer.join()
        editor.join()
        took["settings, longest"] = max(settings)
        took["settings, median"] = statistics.median(settings)
        took["edits"] = len(edits)
        took["edit, longest"] = max(edits)
        return took
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def report(program, runs):
    print(program)
    for key in runs[0]:
        if key == "edits":
            values = [r[key] for r in runs]
            print("  %-18s median %d (%s)" % (key, statistics.median(values),
                                            ", ".join("%d" % v for v in values)))
            continue
        values = [r[key] * 1000 for r in runs]
        print("  %-18s median %.0f ms (%s)" % (key, statistics.median(values),
                                               ", ".join("%.0f" % v for v in values)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(here, "..", "build", "lumenhold"))
    ap.add_argument("--profiles", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--against")
    a = ap.parse_args()
    programs = [a.program] + ([a.against] if a.against else [])
    runs = {p: [] for p in programs}
    for _ in range(a.runs):
        for p in programs:
            runs[p].append(one_run(p, a.profiles))
    for p in programs:
        report(p, runs[p])


if __name__ == "__main__":
    main()
