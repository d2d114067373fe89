#!/usr/bin/env python3
"""Runs every case of one GoogleTest binary in one process.

Some cases still depend on process-wide state (the data directory, the log
path, installed hooks) that an earlier case in the same process may have
set. A case that did not pass in the shared run, or that the run never
reached because the process died, is run again alone, in its own process,
as a one-case-per-process run would have; only a case that fails alone
fails the run. The cases that needed their own process are named, so they
stay visible.

usage: run_gtest_binary.py [--shard K/N] <binary> [extra GoogleTest arguments]

--shard K/N runs only every N-th case, from the K-th on, in listing order, so
one long binary can be N ctest entries that run beside each other.

LH_GTEST_SHARED_TIMEOUT and LH_GTEST_CASE_TIMEOUT (seconds; 900 and 300)
bound the shared run and each run alone: a case that hangs costs its own
time-out, not the whole binary's.

When LH_TEST_NOTES names a file, a line is appended to it for each case that
passed only alone ("retried ...") and each case that skipped itself
("skipped ...", with the reason it gave), so scripts/test can list them.
"""
import os
import re
import subprocess
import sys

OK_LINE = re.compile(r"^\[ +(OK|SKIPPED) +\] (\S+)")
SKIP_LINE = re.compile(r"^\[  SKIPPED \] (\S+) \(")
SKIP_PLACE = re.compile(r"^\S+:\d+: Skipped$")


def list_cases(binary, extra):
    out = subprocess.run([binary, "--gtest_list_tests", *extra], check=True, capture_output=True, text=True).stdout
    cases, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            name = line.split("#")[0].strip()
            if "DISABLED_" not in suite + name:
                cases.append(suite + name)
    return cases


def run(binary, args, timeout):
    proc = subprocess.Popen([binary, "--gtest_color=no", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    try:
        output, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        output, _ = proc.communicate()
        output += f"\n(killed after {timeout} s)\n"
    return proc.returncode, output


def skip_reasons(output):
    """{case: reason} for every case that skipped itself in `output`."""
    reasons, case, reason = {}, None, None
    for line in output.splitlines():
        if line.startswith("[ RUN      ] "):
            case, reason = line[13:].strip(), None
        elif case and SKIP_PLACE.match(line):
            reason = []
        elif (m := SKIP_LINE.match(line)) and m.group(1) == case:
            reasons[case] = " ".join(part for part in (reason or []) if part) or "no reason given"
            case, reason = None, None
        elif reason is not None:
            reason.append(line.strip())
    return reasons


def note(lines):
    path = os.environ.get("LH_TEST_NOTES")
    if not path or not lines:
        return
    with open(path, "a", encoding="utf-8") as notes:
        for line in lines:
            notes.write(line + "\n")


def main():
    argv = sys.argv[1:]
    shard = None
    if argv[:1] == ["--shard"]:
        k, n = (int(part) for part in argv[1].split("/"))
        shard, argv = (k, n), argv[2:]
    binary, extra = argv[0], argv[1:]
    cases = list_cases(binary, extra)
    if shard:
        k, n = shard
        cases = cases[k - 1::n]
        extra = [*extra, "--gtest_filter=" + ":".join(cases)]
    if not cases:
        print(f"{os.path.basename(binary)}: no test cases")
        return 1
    shared_timeout = float(os.environ.get("LH_GTEST_SHARED_TIMEOUT", "900"))
    case_timeout = float(os.environ.get("LH_GTEST_CASE_TIMEOUT", "300"))
    _, output = run(binary, extra, shared_timeout)
    passed = {m.group(2) for m in map(OK_LINE.match, output.splitlines()) if m}
    again = [case for case in cases if case not in passed]
    print(f"{os.path.basename(binary)}: {len(cases) - len(again)} of {len(cases)} cases passed in one process")
    name = os.path.basename(binary)
    skipped = skip_reasons(output)
    notes = []
    failed = []
    for case in again:
        code, alone = run(binary, [*extra, f"--gtest_filter={case}"], case_timeout)
        if code == 0 and any(m and m.group(2) == case for m in map(OK_LINE.match, alone.splitlines())):
            print(f"  passed in its own process: {case}")
            notes.append(f"retried {name} {case}: did not pass beside the other cases, passed alone")
            skipped.update(skip_reasons(alone))
        else:
            failed.append((case, alone))
    notes += [f"skipped {name} {case}: {reason}" for case, reason in sorted(skipped.items())]
    note(notes)
    for case, alone in failed:
        print(f"\n---- {case} failed in its own process ----\n{alone}")
    if failed:
        print(f"\n---- the shared run ----\n{output}")
        print(f"{len(failed)} failed: " + ", ".join(case for case, _ in failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
