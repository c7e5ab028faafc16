#!/usr/bin/env python3
"""Plants each fault of scripts/mutants.catalogue in src/ alone, builds, runs
the tests that should catch it, and restores the file.  Reports every fault
that no test caught and exits 1 if there is one.

Usage: scripts/mutants.py [--list | --check] [ID ...]    (default: every fault)
  --list   the catalogue, one line a fault
  --check  only that every fault still applies to the tree
"""
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATALOGUE = os.path.join(ROOT, "scripts", "mutants.catalogue")
BUILD = os.path.join(ROOT, "build", "mutants")
# The fault runs take half a minute, and the hosts and editors (Python,
# Neovim, Emacs, VS Code's matcher), the language server, diagpipe-run's and
# the baselines' scripted suites a minute or more each, and the build
# runner's tests (real child processes, no code the catalogue plants in)
# seconds each (an entry names them where they are what catches it): all
# run the same code that the unit tests and the programs' runs cover, so a
# fault in src/ is caught by the rest.
DEFAULT_EXCLUDE = ("diagpipe_faults|python_|editor_|lsp|"
                   "diagpipe_run$|diagpipe_run_contract|diagpipe_baseline|readme_ci|"
                   "BuildRunner|SgrStrip|Utf16Input")


def read_catalogue():
    """Entries: id, file, what, tests (ctest -R) or None, equivalent, old, new.
    Consecutive '- ' lines make one text to replace, '+ ' lines its
    replacement."""
    entries = []
    entry = None
    with open(CATALOGUE, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("== "):
                entry = {"id": line[3:].strip(), "file": None, "what": "", "tests": None,
                         "equivalent": False, "old": None, "new": None, "line": number}
                entries.append(entry)
            elif entry is None:
                sys.exit(f"{CATALOGUE}:{number}: text before the first '== ID'")
            elif line.startswith("file: "):
                entry["file"] = line[6:].strip()
            elif line.startswith("what: "):
                entry["what"] = line[6:].strip()
            elif line.startswith("tests: "):
                entry["tests"] = line[7:].strip()
            elif line.startswith("equivalent: "):
                entry["equivalent"] = line[12:].strip() == "yes"
            elif line.startswith("- ") or line == "-":
                entry["old"] = line[2:] if entry["old"] is None else entry["old"] + "\n" + line[2:]
            elif line.startswith("+ ") or line == "+":
                entry["new"] = line[2:] if entry["new"] is None else entry["new"] + "\n" + line[2:]
            else:
                sys.exit(f"{CATALOGUE}:{number}: cannot read '{line}'")
    for e in entries:
        if not e["file"] or e["old"] is None or e["new"] is None or not e["what"]:
            sys.exit(f"{CATALOGUE}:{e['line']}: {e['id']} needs file, what, - and +")
    return entries


def run(cmd, timeout=900):
    return subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout)


def configure():
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        r = run(["cmake", "-S", ".", "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                 "-DDIAGPIPE_WERROR=OFF", "-DDIAGPIPE_FAULT_TIMEOUT=180", "-DDIAGPIPE_LSP=OFF"])
        if r.returncode != 0:
            sys.exit(r.stdout)
    r = run(["cmake", "--build", BUILD])
    if r.returncode != 0:
        sys.exit("the unchanged tree does not build:\n" + r.stdout)


def tests_pass(entry):
    # A planted fault may make a program loop: a test gets a minute at most.
    cmd = ["ctest", "--test-dir", BUILD, "-j2", "--stop-on-failure", "--timeout", "60"]
    if entry["tests"]:
        cmd += ["-R", entry["tests"]]
    else:
        cmd += ["-E", DEFAULT_EXCLUDE]
    r = run(cmd)
    if "No tests were found" in r.stdout:
        sys.exit(f"{entry['id']}: no test matches '{entry['tests']}'")
    return r.returncode == 0


def try_fault(entry):
    """Returns 'caught', 'survived' or 'no build'."""
    path = os.path.join(ROOT, entry["file"])
    with open(path, encoding="utf-8") as f:
        original = f.read()
    count = original.count(entry["old"])
    if count != 1:
        sys.exit(f"{entry['id']}: '{entry['old']}' stands {count} times in {entry['file']}")
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(entry["old"], entry["new"]))
        if run(["cmake", "--build", BUILD]).returncode != 0:
            return "no build"
        return "survived" if tests_pass(entry) else "caught"
    finally:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)


def main():
    args = sys.argv[1:]
    entries = read_catalogue()
    if args[:1] == ["--check"]:
        # Only that every fault still applies to the tree, once.
        bad = 0
        for e in entries:
            with open(os.path.join(ROOT, e["file"]), encoding="utf-8") as f:
                count = f.read().count(e["old"])
            if count != 1:
                print(f"{e['id']}: the text stands {count} times in {e['file']}")
                bad += 1
        print(f"{len(entries)} faults, {bad} that do not apply")
        return 1 if bad else 0
    if args[:1] == ["--list"]:
        for e in entries:
            mark = " (equivalent)" if e["equivalent"] else ""
            print(f"{e['id']:34} {e['file']}: {e['what']}{mark}")
        return 0
    if args:
        unknown = set(args) - {e["id"] for e in entries}
        if unknown:
            sys.exit("unknown faults: " + " ".join(sorted(unknown)))
        entries = [e for e in entries if e["id"] in args]

    configure()
    survivors, broken = [], []
    start = time.time()
    for e in entries:
        if e["equivalent"]:
            print(f"{e['id']}: equivalent, not run")
            continue
        began = time.time()
        outcome = try_fault(e)
        print(f"{e['id']}: {outcome} ({time.time() - began:.0f} s)", flush=True)
        if outcome == "survived":
            survivors.append(e)
        elif outcome == "no build":
            broken.append(e)
    run(["cmake", "--build", BUILD])  # leave the build as the tree is

    run_count = sum(1 for e in entries if not e["equivalent"])
    print(f"\n{run_count} faults planted in {time.time() - start:.0f} s: "
          f"{run_count - len(survivors) - len(broken)} caught, {len(survivors)} survived, "
          f"{len(broken)} did not build")
    for e in survivors:
        print(f"SURVIVED {e['id']} ({e['file']}): {e['what']}")
    for e in broken:
        print(f"NO BUILD {e['id']} ({e['file']}): fix the catalogue entry")
    return 1 if survivors or broken else 0


if __name__ == "__main__":
    sys.exit(main())
