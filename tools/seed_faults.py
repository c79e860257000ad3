#!/usr/bin/env python3
"""Seeds single faults into the driver, one at a time, and shows which the tests catch.

Each fault in tools/seeded_faults.txt is one slip of the hand (in the driver, or in the platform
that holds it to NDIS's rules): a constant changed, a step dropped, two steps swapped, a bound
moved. For each, the script edits the one source line, rebuilds, runs the driver suites, the
platform's suite and qxe-sim (for a fault in the tools, also the tools' own checks), records what failed and puts the source back byte for byte. A fault whose text no longer occurs exactly once is reported as stale, not run.

Run by hand from the source tree after a normal x86-64 build (it is too slow for CI):
    python3 tools/seed_faults.py [--build build/x64] [--only NAME ...] [--list | --check]
Exit status 1 when a fault got through (or the unseeded tree already fails).
"""

import argparse
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAULTS = os.path.join(ROOT, "tools", "seeded_faults.txt")
SUITES = ["qxe_tests_qxe640x64", "qxe_platform_tests"]  # --suites adds others, e.g. qxe_tests_qxe600x64
SIM_FRAMES = "100"
# A fault in the tools themselves (a file under tools/) is also run against their own checks.
TOOL_CHECKS = [["bash", "tools/qxe-sim/check_refusals.sh", "tools/qxe-sim/scripts", "--", "{build}/tools/qxe-sim"],
               ["bash", "tools/qxe-stress/check_command_line.sh", "{build}/tools/qxe-stress"]]


def load_faults(path):
    """Blocks of 'key value' lines (one space after the key, the rest kept as written) separated
    by blank lines; keys fault, kind, file, find, repl, and unobservable (the reason no test can
    see the slip: it still runs, and getting through is then expected rather than a miss). A repeated find or repl line continues its
    text on a new line; a missing repl deletes the text."""
    faults, cur = [], {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for line in lines + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if cur:
                for key in ("fault", "kind", "file", "find"):
                    if key not in cur:
                        sys.exit(f"seeded_faults.txt: fault {cur.get('fault', '?')} lacks '{key}'")
                cur.setdefault("repl", "")
                faults.append(cur)
                cur = {}
            continue
        key, _, value = line.partition(" ")
        value = value.rstrip()
        if key in ("find", "repl") and key in cur:
            cur[key] += "\n" + value     # a repeated key continues the text on a new line
        else:
            cur[key] = value
    return faults


def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout, text=True, errors="replace")
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return "timeout", out


def build(build_dir):
    code, out = run(["ninja", "-C", build_dir, "-j3"] + SUITES + ["qxe640x64", "qxe-sim", "qxe-stress"], 1800)
    return code == 0, out


def check(build_dir, tools=False):
    """What fails: the names of failed tests, and 'qxe-sim' when its counts are wrong; with
    `tools`, also the first complaint of each of the tools' own checks."""
    caught = []
    for command in TOOL_CHECKS if tools else []:
        code, out = run([w.replace("{build}", build_dir) for w in command], 600)
        if code != 0:
            caught.append(next((l for l in out.splitlines() if l.startswith("check_")), f"exit {code}")[:160])
    for suite in SUITES:
        binary = os.path.join(build_dir, "tests", suite)
        if not os.path.exists(binary):
            binary = os.path.join(build_dir, "tests", "platform", suite)  # the platform's own suite
        code, out = run([binary, "--gtest_brief=1"], 600)
        failed = sorted(set(re.findall(r"^\[  FAILED  \] (\S+\.\S+?)(?:,| \(|$)", out, re.M)))
        if code == "timeout":
            caught.append(f"{suite}: hung")
        elif code != 0:
            caught.append(f"{suite}: " + (", ".join(failed[:4]) + (" ..." if len(failed) > 4 else "")
                                          if failed else f"exit {code}"))
    sim = os.path.join(build_dir, "tools", "qxe-sim")
    code, out = run(["bash", os.path.join(ROOT, "tools", "qxe-sim", "check_summary.sh"), SIM_FRAMES, "63", "--",
                     sim, "--deliverable", "qxe640x64", "--chips", "all", "--frames", SIM_FRAMES], 600)
    if code != 0:
        first = next((l for l in out.splitlines() if l.startswith("check_summary:")), f"exit {code}")
        caught.append("qxe-sim: " + first.replace("check_summary: ", ""))
    return caught


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/x64")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--suites", nargs="*", default=[], help="more driver suites to run per fault")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--check", action="store_true", help="only check that every fault still applies")
    args = ap.parse_args()
    build_dir = os.path.join(ROOT, args.build)
    SUITES.extend(args.suites)
    faults = load_faults(FAULTS)
    if args.only:
        faults = [f for f in faults if f["fault"] in args.only]
    if args.list or args.check:
        bad = 0
        for f in faults:
            with open(os.path.join(ROOT, f["file"]), encoding="utf-8") as fh:
                n = fh.read().count(f["find"])
            bad += n != 1
            print(f"{f['fault']:32} {f['kind']:8} {f['file']}" + ("" if n == 1 else f"  STALE: found {n} times"))
        return 1 if bad else 0

    ok, out = build(build_dir)
    if not ok or check(build_dir):
        print(out[-3000:] if not ok else "the unseeded tree already fails its tests")
        return 1

    missed, stale, results = [], [], []
    for f in faults:
        path = os.path.join(ROOT, f["file"])
        with open(path, "rb") as fh:
            original = fh.read()
        text = original.decode("utf-8")
        if text.count(f["find"]) != 1:
            stale.append(f["fault"])
            results.append((f, "STALE", [f"text found {text.count(f['find'])} times"]))
            continue
        start = time.time()
        try:
            with open(path, "wb") as fh:
                fh.write(text.replace(f["find"], f["repl"]).encode("utf-8"))
            ok, out = build(build_dir)
            caught = check(build_dir, f["file"].startswith("tools/")) if ok else None
        finally:
            with open(path, "wb") as fh:
                fh.write(original)
        if caught is None:
            results.append((f, "NO-BUILD", [out.strip().splitlines()[-1] if out.strip() else ""]))
            stale.append(f["fault"])
        elif caught:
            results.append((f, "caught", caught))
        elif "unobservable" in f:
            results.append((f, "UNOBS", [f["unobservable"]]))
        else:
            results.append((f, "MISSED", []))
            missed.append(f["fault"])
        verdict, why = results[-1][1], results[-1][2]
        print(f"{f['fault']:32} {f['kind']:8} {verdict:8} {time.time() - start:5.0f}s  {'; '.join(why)}",
              flush=True)

    build(build_dir)     # leave the build matching the restored sources
    ran = len(results) - len(stale)
    unobservable = [f["fault"] for f, verdict, _ in results if verdict == "UNOBS"]
    print(f"\n{ran - len(missed) - len(unobservable)} of {ran} seeded faults caught"
          + (f"; not observable: {', '.join(unobservable)}" if unobservable else "")
          + (f"; missed: {', '.join(missed)}" if missed else "")
          + (f"; stale or not building: {', '.join(stale)}" if stale else ""))
    return 1 if missed or stale else 0


if __name__ == "__main__":
    sys.exit(main())
