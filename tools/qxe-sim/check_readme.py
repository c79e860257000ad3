#!/usr/bin/env python3
"""Runs the README's examples as a new user would, from the top of the source tree, as written.

Reads README.md itself, so that an example someone changes is checked as it now stands:
- a command block runs line by line in one shell (`set -e -o pipefail`) and must exit 0, except
  the test and proof commands, which are CI itself and run this;
- a usage block (`[--option VALUE]` forms) names only options the tool's --help lists;
- a summary line is what the default run prints, word for word;
- a registry block loads with a one-event soak, a script block runs as a script: both exit 0;
- each row of the table of CI's scripts runs its script with the options the row gives (files
  named there lie beside the script), on the x86-64 tool.
Both build trees must be built (bash tools/qxe.sh test builds them, then runs this).
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOL = "build/x64/tools/qxe-sim"
SCRIPTS = "tools/qxe-sim/scripts"
# CI's own commands: CI runs them, and they run this check.
CI_COMMANDS = ("bash tools/qxe.sh test", "bash tools/qxe.sh proof")


def indented_blocks(lines):
    """(line number, [lines]) of each block indented by four spaces after a blank line."""
    blocks, current, start = [], None, 0
    for number, line in enumerate(lines, 1):
        if line.startswith("    ") and (current is not None or number == 1 or lines[number - 2].strip() == ""):
            if current is None:
                current, start = [], number
            current.append(line[4:])
            continue
        if current is not None:
            blocks.append((start, current))
            current = None
    if current is not None:
        blocks.append((start, current))
    return blocks


def script_table_rows(lines):
    """(line number, script, options) of each row of the table of CI's scripts."""
    rows = []
    for number, line in enumerate(lines, 1):
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("| `") else []
        if len(cells) >= 2 and re.fullmatch(r"`[\w.]+\.script`", cells[0]):
            options = re.match(r"`([^`]*)`", cells[1])
            rows.append((number, cells[0].strip("`"), shlex.split(options.group(1)) if options else []))
    return rows


def run(args, shell=False, stdin=subprocess.DEVNULL):
    p = subprocess.run(args, cwd=ROOT, shell=shell, executable="/bin/bash" if shell else None, stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    return p.returncode, p.stdout


def main():
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read().split("\n")
    _, help_text = run([TOOL, "--help"])
    checks = []  # (where, what, failure or None)

    def check(number, what, failure):
        checks.append((number, what, failure))
        print(("ok   " if failure is None else "FAIL ") + f"README.md:{number}: {what}", flush=True)
        if failure:
            print("     " + failure.rstrip().replace("\n", "\n     "), flush=True)

    def tail(out):
        # What went wrong first: mismatched outcomes, the tool's and the verifier's reports.
        lines = out.rstrip().split("\n")
        told = [l for l in lines if "(expected " in l or l.startswith(("qxe-sim:", "verifier:", "halt: never"))
                or re.match(r"  \S+:\d+: ", l)]
        return "\n".join((told[:12] + lines[-1:]) if told else lines[-15:])

    with tempfile.TemporaryDirectory() as scratch:
        for number, block in indented_blocks(readme):
            body = [line for line in block if line.strip()]
            if all(line.startswith("summary ") for line in body):
                status, out = run([TOOL])
                last = out.rstrip().split("\n")[-1]
                check(number, "the summary line of the default run",
                      None if status == 0 and [last] == body else f"status {status}, the run printed:\n{last}")
            elif any("=>" in line for line in body):
                path = os.path.join(scratch, f"readme_{number}.script")
                open(path, "w").write("\n".join(block) + "\n")
                status, out = run([TOOL, "--script", path])
                check(number, "the script as a script", None if status == 0 else f"status {status}:\n{tail(out)}")
            elif re.match(r"\[(service|adapter)", next((l for l in body if not l.startswith("#")), "")):
                path = os.path.join(scratch, f"readme_{number}.reg")
                open(path, "w").write("\n".join(block) + "\n")
                status, out = run([TOOL, "--registry", path, "--soak", "1", "--seed", "1"])
                check(number, "the registry file, loaded", None if status == 0 else f"status {status}:\n{tail(out)}")
            else:
                commands, first = [], None
                for offset, line in enumerate(block):
                    if line.startswith(" ") or not line.strip():
                        continue
                    if line.strip() in CI_COMMANDS:
                        print(f"skip README.md:{number + offset}: {line.strip()} (CI's own command: it runs this check)")
                    elif re.search(r" \[--|\]$", line):
                        # A usage form: every option it names is the tool's.
                        form = " ".join([line] + [l for l in block[offset + 1:] if l.startswith(" ")])
                        missing = [o for o in re.findall(r"--[a-z-]+", form) if not re.search(rf"^\s+{o}\b", help_text, re.M)]
                        check(number + offset, "usage " + line.split(" [")[0],
                              None if not missing else "--help does not list " + ", ".join(missing))
                    else:
                        first = number + offset if first is None else first
                        commands.append(line)
                if commands:
                    status, out = run("set -e -o pipefail\n" + "\n".join(commands), shell=True)
                    check(first, " ; ".join(commands), None if status == 0 else f"status {status}:\n{tail(out)}")

    for number, script, options in script_table_rows(readme):
        given = []
        for i, word in enumerate(options):
            # Files the row names lie beside the script.
            given.append(os.path.join(SCRIPTS, word) if i > 0 and options[i - 1] == "--registry" else word)
        status, out = run([TOOL, "--script", os.path.join(SCRIPTS, script)] + given)
        failed = status != 0 or "script=fail" in out
        check(number, f"{script} {' '.join(options)}".strip(), f"status {status}:\n{tail(out)}" if failed else None)

    failed = sum(1 for c in checks if c[2] is not None)
    if not checks:
        print("check_readme: README.md holds no example")
        return 1
    print(f"check_readme: {len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
