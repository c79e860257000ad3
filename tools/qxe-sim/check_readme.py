#!/usr/bin/env python3
"""Runs the README's examples as a new user would, from the top of the source tree, as written.

Reads README.md itself, so that an example someone changes is checked as it now stands:
- a command block runs line by line in one shell (`set -e -o pipefail`) and must exit 0, except
  the test and proof commands, which are CI itself and run this;
- a usage block (`[--option VALUE]` forms) names only options the tool's --help lists;
- a summary line is what the default run prints, word for word; a qxe-stress result line has
  the fields a short run of it prints;
- a registry block loads with a one-event soak, a script block runs as a script: both exit 0;
- each row of the table of CI's scripts runs its script with the options the row gives (files
  named there lie beside the script), on the x86-64 tool; every script of the folder has a row or
  is named where the README says why CI runs it otherwise;
- every outcome word an action of the table of actions can give (as the tool's refusal of an
  outcome lists them) and every value type of the registry file (as its refusal lists them) is
  named in the README.
Both build trees must be built (bash tools/qxe.sh test builds them, then runs this).
"""
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOL = "build/x64/tools/qxe-sim"
STRESS = "build/x64/tools/qxe-stress"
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


def action_rows(lines):
    """(line number, form) of each form the first cell of a row of the table of script actions
    names ("`pause [dispatch]`, `restart [dispatch]`": two)."""
    rows, inside = [], False
    for number, line in enumerate(lines, 1):
        if line.startswith("| action |"):
            inside = True
        elif inside and not line.startswith("|"):
            break
        elif inside and line.startswith("| `"):
            first = re.match(r"\| ((?:[^|\\]|\\.)*)\|", line).group(1)
            rows += [(number, form) for form in re.findall(r"`([^`]*)`", first)]
    return rows


def sample_line(form):
    """A line of the action a form names, its placeholders filled in: "send N [hpq]" -> "send 1"."""
    form = re.sub(r"\[[^]]*\]", "", form.replace("\\|", "|"))
    words = [w.split("|")[0] for w in form.split() if w != "|"]
    fill = {"N": "1", "MS": "1", "LEN": "4", "OID": "OID_GEN_XMIT_OK", "HEX": "ff" * 14}
    return " ".join(fill.get(w, w) for w in words[:3 if words[0] == "link" else len(words)])


def outcome_words(lines, scratch):
    """None when every literal outcome of each action in the table of actions is named in the
    README, else what is missing. The tool lists an action's outcomes when it refuses one."""
    rows = [(n, sample_line(f)) for n, f in action_rows(lines) if not f.startswith("processors")]
    text = "\n".join(lines)
    missing = []
    for index, (number, line) in enumerate(rows):
        path = os.path.join(scratch, f"outcomes_{index}.script")
        open(path, "w").write(f"{line} => @\n")
        _, out = run([TOOL, "--script", path])
        found = re.search(r"^  \S+:1: \"@\" is not an outcome of \S+; expected ([^;\n]*)", out, re.M)
        if not found:
            missing.append(f"README.md:{number}: no outcome list for \"{line}\"")
            continue
        for word in set(re.findall(r"(?<![\w-])[a-z][a-z0-9-]*(?![\w-])", found.group(1))):
            if not re.search(rf"`[^`]*(?<![\w-]){word}(?![\w-])[^`]*`", text):
                missing.append(f"README.md:{number}: {line.split()[0]} has the outcome {word}, which the README never names")
    return "\n".join(dict.fromkeys(missing)) or None


def registry_types(lines, scratch):
    """None when every value type the registry file takes is named (`TYPE ...`) in the README."""
    path = os.path.join(scratch, "types.reg")
    open(path, "w").write("[adapter]\nA = qword 1\n")
    _, out = run([TOOL, "--registry", path])
    found = re.search(r"expected NAME = (.*)$", out, re.M)
    if not found:
        return "the registry file's refusal lists no types:\n" + tail(out)
    text = "\n".join(lines)
    types = [alternative.split()[0] for alternative in found.group(1).split(" | ")]
    missing = [t for t in types if not re.search(rf"`{t}\b", text)]
    return "the README never names the registry type " + ", ".join(missing) if missing else None


def unlisted_scripts(lines):
    """None when every script of the folder has a row in the table of CI's scripts or is named
    (backticked) in the README, else the others."""
    listed = {script for _, script, _ in script_table_rows(lines)}
    text = "\n".join(lines)
    missing = [name for name in sorted(os.listdir(os.path.join(ROOT, SCRIPTS)))
               if name.endswith(".script") and name not in listed and f"`{name}`" not in text]
    return "no row and no word in the README for " + ", ".join(missing) if missing else None


def run(args, shell=False, stdin=subprocess.DEVNULL):
    p = subprocess.run(args, cwd=ROOT, shell=shell, executable="/bin/bash" if shell else None, stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    return p.returncode, p.stdout


def tail(out):
    """What went wrong first: mismatched outcomes, the tool's and the verifier's reports."""
    lines = out.rstrip().split("\n")
    told = [l for l in lines if "(expected " in l or l.startswith(("qxe-sim:", "verifier:", "halt: never"))
            or re.match(r"  \S+:\d+: ", l)]
    return "\n".join((told[:12] + lines[-1:]) if told else lines[-15:])


def exits_zero(args, shell=False):
    """None when the run exits 0 with no script outcome failed, else what went wrong."""
    status, out = run(args, shell=shell)
    return None if status == 0 and "script=fail" not in out else f"status {status}:\n{tail(out)}"


def summary_matches(expected):
    status, out = run([TOOL])
    last = out.rstrip().split("\n")[-1]
    return None if status == 0 and last == expected else f"status {status}, the run printed:\n{last}"


def keys(line):
    """The key of each key=value word of a result line, in order."""
    return [w.split("=", 1)[0] for w in line.split() if "=" in w]


def stress_fields_match(expected):
    """None when a short qxe-stress run ends with a line of the example's fields, in its order
    (whether the run passed is the stress test's to judge, not this one's)."""
    status, out = run([STRESS, "--seconds", "1"])
    last = out.rstrip().split("\n")[-1]
    if status in (0, 1) and keys(last) == keys(expected):
        return None
    return f"status {status}, the run printed:\n{last}"


def examples(readme, helps, scratch):
    """(line number, what, check) for every example; a check gives None or what went wrong."""
    found = []
    for number, block in indented_blocks(readme):
        body = [line for line in block if line.strip()]
        if all(line.startswith("summary ") for line in body) and len(body) == 1:
            found.append((number, "the summary line of the default run", lambda e=body[0]: summary_matches(e)))
        elif len(body) == 1 and body[0].startswith("stress seed="):
            found.append((number, "the fields of qxe-stress's result line", lambda e=body[0]: stress_fields_match(e)))
        elif any("=>" in line for line in body):
            path = os.path.join(scratch, f"readme_{number}.script")
            open(path, "w").write("\n".join(block) + "\n")
            found.append((number, "the script as a script", lambda p=path: exits_zero([TOOL, "--script", p])))
        elif re.match(r"\[(service|adapter)", next((l for l in body if not l.startswith("#")), "")):
            path = os.path.join(scratch, f"readme_{number}.reg")
            open(path, "w").write("\n".join(block) + "\n")
            found.append((number, "the registry file, loaded",
                          lambda p=path: exits_zero([TOOL, "--registry", p, "--soak", "1", "--seed", "1"])))
        else:
            commands, first = [], None
            for offset, line in enumerate(block):
                if line.startswith(" ") or not line.strip():
                    continue
                if line.strip() in CI_COMMANDS:
                    print(f"skip README.md:{number + offset}: {line.strip()} (CI's own command: it runs this check)")
                elif re.search(r" \[--|\]$", line):
                    # A usage form: every option it names is the tool's (the one it names first).
                    help_text = helps.get(os.path.basename(line.split()[0]), helps["qxe-sim"])
                    form = " ".join([line] + [l for l in block[offset + 1:] if l.startswith(" ")])
                    missing = [o for o in re.findall(r"--[a-z-]+", form) if not re.search(rf"^\s+{o}\b", help_text, re.M)]
                    found.append((number + offset, "usage " + line.split(" [")[0],
                                  lambda m=missing: "--help does not list " + ", ".join(m) if m else None))
                else:
                    first = number + offset if first is None else first
                    commands.append(line)
            if commands:
                script = "set -e -o pipefail\n" + "\n".join(commands)
                found.append((first, " ; ".join(commands), lambda c=script: exits_zero(c, shell=True)))
    found.append((0, "every script of " + SCRIPTS + " is in the table or named", lambda: unlisted_scripts(readme)))
    found.append((0, "every outcome of the actions is named", lambda: outcome_words(readme, scratch)))
    found.append((0, "every registry value type is named", lambda: registry_types(readme, scratch)))
    for number, script, options in script_table_rows(readme):
        # Files the row names lie beside the script.
        given = [os.path.join(SCRIPTS, w) if i > 0 and options[i - 1] == "--registry" else w for i, w in enumerate(options)]
        found.append((number, f"{script} {' '.join(options)}".strip(),
                      lambda g=[TOOL, "--script", os.path.join(SCRIPTS, script)] + given: exits_zero(g)))
    return found


def main():
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read().split("\n")
    helps = {os.path.basename(tool): run([tool, "--help"])[1] for tool in (TOOL, STRESS)}
    with tempfile.TemporaryDirectory() as scratch:
        found = examples(readme, helps, scratch)
        # Examples that build (bash tools/qxe.sh sim) run first and alone: a tool being linked is
        # no tool to run. The others are independent: as many at once as there are processors.
        results = {i: e[2]() for i, e in enumerate(found) if "qxe.sh" in e[1]}
        rest = [i for i in range(len(found)) if i not in results]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results.update(zip(rest, pool.map(lambda i: found[i][2](), rest)))
        results = [results[i] for i in range(len(found))]
    failed = 0
    for (number, what, _), failure in zip(found, results):
        print(("ok   " if failure is None else "FAIL ") + f"README.md:{number}: {what}")
        if failure:
            failed += 1
            print("     " + failure.rstrip().replace("\n", "\n     "))
    if not found:
        print("check_readme: README.md holds no example")
        return 1
    print(f"check_readme: {len(found) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
