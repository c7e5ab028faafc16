#!/usr/bin/env python3
"""Baselines as a user meets them: real builds of many generated sources
with nasm and yasm, a baseline taken, then the changes a code base goes
through (lines inserted above every message, a warning added, one fixed,
one of two equal messages removed, a file renamed) compared in every form
through diagpipe-run and diagpipe-dump; the gate on new messages; bad
baselines refused before any output and before the build; and the README's
ratchet recipe run as printed.
Usage: baseline_test.py DIAGPIPE DIAGPIPE-DUMP DIAGPIPE-RUN"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

DIAGPIPE = DUMP = RUN = ""
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PATIENCE = 300  # a loaded machine, sanitizers
ASSEMBLERS = [a for a in ("nasm", "yasm") if shutil.which(a)]
FILES = 30


def base_sources():
    """Thirty files, each with a warning of its own file, two warnings in
    file 05 that are equal to the letter, and (nasm) an orphan label."""
    sources = {}
    for i in range(FILES):
        lines = ["bits 16", "mov al, 300", "nop", f"label{i}"]
        if i == 5:
            lines.append("mov al, 300")
        sources[f"f{i:02}.asm"] = lines
    return sources


class workdir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="diagpipe-baseline-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write_sources(self, sources):
        src = self.path("src")
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        for name, lines in sources.items():
            with open(os.path.join(src, name), "w") as f:
                f.write("\n".join(lines) + "\n")

    def build_script(self, assembler, marker=None):
        """A build of every source, each assembled into an object of its
        own in a temporary folder (never /dev/null: as root, the
        assembler removes its output when it fails)."""
        out = self.path("obj")
        os.makedirs(out, exist_ok=True)
        script = self.path("build.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
            if marker:
                f.write(f": > '{marker}'\n")
            f.write(f"cd '{self.dir}'\n"
                    f"for f in src/*.asm; do\n"
                    f"  {assembler} -Xvc -f bin -o \"obj/$(basename \"$f\" .asm).o\" \"$f\" 2>&1\n"
                    f"done\n")
        os.chmod(script, 0o755)
        return script

    def run_build(self, args, assembler, marker=None, summary=None):
        env = dict(os.environ)
        for name in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY"):
            env.pop(name, None)
        if summary:
            env["GITHUB_STEP_SUMMARY"] = summary
        return subprocess.run([RUN, *args, "--", self.build_script(assembler, marker)],
                              capture_output=True, env=env, timeout=PATIENCE, cwd=self.dir)


def jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def states(lines):
    counts = {}
    for m in lines:
        counts[m.get("baseline")] = counts.get(m.get("baseline"), 0) + 1
    return counts


class changes(workdir):
    """Each change against the baseline of the first build, through
    diagpipe-run's reports and diagpipe-dump over the kept stream."""

    def take_baseline(self, assembler):
        self.write_sources(base_sources())
        r = self.run_build(["--write-baseline", self.path("base.sarif"),
                            "--jsonl", self.path("base.jsonl")], assembler)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.base_messages = jsonl(self.path("base.jsonl"))
        self.assertGreaterEqual(len(self.base_messages), FILES + 1)
        return self.path("base.sarif")

    def compare(self, sources, assembler, *extra):
        self.write_sources(sources)
        r = self.run_build(["--baseline", self.path("base.sarif"),
                            "--jsonl", self.path("now.jsonl"), "--sarif", self.path("now.sarif"),
                            "--text", self.path("now.txt"), "--gitlab", self.path("gl.json"),
                            "--stream", self.path("now.bin"), *extra], assembler)
        return r, jsonl(self.path("now.jsonl"))

    def check_forms(self, lines, new, unchanged, absent):
        """Every form tells the same states."""
        self.assertEqual(states(lines), {k: v for k, v in
                                         (("new", new), ("unchanged", unchanged),
                                          ("absent", absent)) if v})
        with open(self.path("now.sarif")) as f:
            run = json.load(f)["runs"][0]
        sarif = {}
        for result in run["results"]:
            sarif[result["baselineState"]] = sarif.get(result["baselineState"], 0) + 1
        self.assertEqual(sarif, states(lines))
        self.assertEqual(run["properties"]["baseline"]["counts"],
                         f"{new} new, {unchanged} unchanged, {absent} fixed")
        with open(self.path("now.txt")) as f:
            text = f.read().splitlines()
        self.assertEqual(text[-1], f"{new} new, {unchanged} unchanged, {absent} fixed")
        self.assertEqual(sum(" [new] " in line for line in text), new)
        with open(self.path("gl.json")) as f:
            self.assertEqual(len(json.load(f)), new)
        # diagpipe-dump over the same stream says the same.
        d = subprocess.run([DUMP, "--format", "jsonl", "--baseline", self.path("base.sarif"),
                            self.path("now.bin")], capture_output=True, timeout=PATIENCE)
        self.assertEqual(d.returncode, 0, d.stderr)
        self.assertEqual([json.loads(l) for l in d.stdout.splitlines()], lines)

    def test_changes_a_code_base_goes_through(self):
        for assembler in ASSEMBLERS:
            with self.subTest(assembler=assembler):
                self.take_baseline(assembler)
                total = len(self.base_messages)

                # Three lines above every message: every one moved, none new.
                moved = {name: ["; moved", "; down", ""] + lines
                         for name, lines in base_sources().items()}
                r, lines = self.compare(moved, assembler, "--fail-on", "new-warning")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_forms(lines, 0, total, 0)
                self.assertIn(b"diagpipe-run: 0 new, %d unchanged, 0 fixed" % total, r.stderr)
                # The plain gate still sees the old warnings.
                r, _ = self.compare(moved, assembler, "--fail-on", "warning")
                self.assertEqual(r.returncode, 3)

                # One warning added: one new, which the gate on new
                # warnings fails, and the one on new errors does not.
                added = base_sources()
                added["f03.asm"].append("add al, 1000")
                r, lines = self.compare(added, assembler, "--fail-on", "new-warning")
                self.assertEqual(r.returncode, 3, r.stderr)
                self.check_forms(lines, len(lines) - total, total, 0)
                self.assertGreaterEqual(len(lines) - total, 1)
                fresh = [m for m in lines if m["baseline"] == "new"]
                self.assertTrue(all(m["file"] == "src/f03.asm" and m["line"] == 5 for m in fresh),
                                fresh)
                r, _ = self.compare(added, assembler, "--fail-on", "new-error")
                self.assertEqual(r.returncode, 0, r.stderr)

                # One fixed: one absent, with the place it had.
                fixed = base_sources()
                fixed["f07.asm"][1] = "mov al, 30"
                r, lines = self.compare(fixed, assembler, "--fail-on", "new-warning")
                self.assertEqual(r.returncode, 0, r.stderr)
                gone = [m for m in lines if m["baseline"] == "absent"]
                self.assertTrue(gone and all(m["file"] == "src/f07.asm" and m["line"] == 2
                                             for m in gone), gone)
                self.check_forms(lines, 0, total - len(gone), len(gone))

                # Two equal messages in one file, one removed: the one left
                # is unchanged, and only one is absent.
                equal = base_sources()
                del equal["f05.asm"][4]
                r, lines = self.compare(equal, assembler)
                twice = [m for m in self.base_messages if m["file"] == "src/f05.asm"
                         and m["line"] in (2, 5)]
                per_line = len(twice) // 2
                self.check_forms(lines, 0, total - per_line, per_line)
                self.assertTrue(all(m["file"] == "src/f05.asm" for m in lines
                                    if m["baseline"] == "absent"))

                # A file renamed: its messages new, the old ones absent.
                renamed = base_sources()
                renamed["g09.asm"] = renamed.pop("f09.asm")
                r, lines = self.compare(renamed, assembler, "--fail-on", "new-warning")
                self.assertEqual(r.returncode, 3)
                of_file = sum(m["file"] == "src/f09.asm" for m in self.base_messages)
                self.check_forms(lines, of_file, total - of_file, of_file)
                self.assertEqual({m["file"] for m in lines if m["baseline"] == "new"},
                                 {"src/g09.asm"})
                self.assertEqual({m["file"] for m in lines if m["baseline"] == "absent"},
                                 {"src/f09.asm"})

    def test_the_next_baseline_and_what_github_is_shown_first(self):
        assembler = ASSEMBLERS[0]
        self.take_baseline(assembler)
        added = base_sources()
        added["f29.asm"].append("add al, 1000")
        self.write_sources(added)
        r = self.run_build(["--baseline", self.path("base.sarif"), "--github",
                            "--annotations", "3", "--write-baseline", self.path("next.sarif"),
                            "--junit", self.path("junit.xml"), "--baseline-show", "all",
                            "--gitlab", self.path("gl.json")], assembler,
                           summary=self.path("summary.md"))
        # The build's log comes first, the annotations after it: the new
        # warning, from the last file built, is the first of them.
        annotations = [l for l in r.stdout.decode().splitlines() if l.startswith("::warning")]
        self.assertEqual(len(annotations), 3, r.stdout)
        self.assertIn("file=src/f29.asm,line=5", annotations[0])
        # The step summary says it too.
        with open(self.path("summary.md")) as f:
            self.assertIn("Against the baseline: 1 new, %d unchanged, 0 fixed.\n"
                          % len(self.base_messages), f.read())
        # --baseline-show all keeps every message in GitLab's report.
        with open(self.path("gl.json")) as f:
            self.assertEqual(len(json.load(f)), len(self.base_messages) + 1)
        # The next baseline, compared with the same sources, finds nothing new.
        os.replace(self.path("next.sarif"), self.path("base.sarif"))
        r = self.run_build(["--baseline", self.path("base.sarif"), "--fail-on", "new-warning"],
                           assembler)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"0 new, %d unchanged, 0 fixed" % (len(self.base_messages) + 1), r.stderr)


def pour_spaces(fifo, size):
    """Writes size bytes of white space into fifo, a block at a time, until
    the reader goes away."""
    try:
        with open(fifo, "wb") as f:
            block = b" \n\t " * 16384
            sent = 0
            while sent < size:
                f.write(block)
                sent += len(block)
    except (BrokenPipeError, OSError):
        pass


class bad_baselines(workdir):
    """Each is refused with status 1 and a line that says why, before any
    output, and in diagpipe-run before the build runs."""

    def table(self):
        good = subprocess.run([DUMP, "--format", "sarif"], input=subprocess.run(
            [DIAGPIPE], input=b"a.asm(3) : warning: w\r\n", capture_output=True).stdout,
            capture_output=True).stdout.decode()
        other_tool = good.replace('"name": "diagpipe"', '"name": "lint9"')
        other_version = good.replace('"diagpipe/v1"', '"diagpipe/v2"')
        self.assertNotEqual(other_tool, good)
        self.assertNotEqual(other_version, good)
        return [
            ("empty", "", "empty"),
            ("truncated", good[: len(good) // 2], "cut short"),
            ("not JSON", "results: none\n", "not JSON"),
            ("another tool's SARIF", other_tool, "a log of lint9, not of diagpipe"),
            ("another fingerprint version", other_version, "diagpipe/v2"),
            ("nested 100,000 deep", '{"a": ' * 100000, "nested more than 64 levels"),
            ("1 GiB of white space", None, "more than 1 MiB of one token or of white space"),
            ("a folder", "/", "Is a directory"),
            ("missing", "/nonexistent/base.sarif", "No such file"),
        ]

    def each(self, check):
        for name, text, says in self.table():
            with self.subTest(name):
                writer = None
                if text is None:
                    path = self.path("spaces.fifo")
                    if os.path.exists(path):
                        os.unlink(path)
                    os.mkfifo(path)
                    writer = threading.Thread(target=pour_spaces, args=(path, 1 << 30))
                    writer.start()
                elif text.startswith("/"):
                    path = text
                else:
                    path = self.path("bad.sarif")
                    with open(path, "w") as f:
                        f.write(text)
                try:
                    check(path, says)
                finally:
                    if writer:
                        writer.join(PATIENCE)
                        self.assertFalse(writer.is_alive(), "the spaces were read to their end")

    def test_dump_refuses_them_before_any_output(self):
        stream = subprocess.run([DIAGPIPE], input=b"a.asm(3) : warning: w\r\n",
                                capture_output=True).stdout

        def check(path, says):
            for form in ("text", "sarif", "gitlab", "junit"):
                d = subprocess.run([DUMP, "--format", form, "--baseline", path], input=stream,
                                   capture_output=True, timeout=PATIENCE)
                self.assertEqual(d.returncode, 1, d.stderr)
                self.assertEqual(d.stdout, b"")
                line = d.stderr.decode()
                self.assertTrue(line.startswith("diagpipe-dump: " + path + ": "), line)
                self.assertIn(says, line)
                self.assertEqual(line.count("\n"), 1, line)
                if path.endswith(".fifo"):
                    break  # the fifo is poured once

        self.each(check)

    def test_run_refuses_them_before_the_build(self):
        assembler = ASSEMBLERS[0] if ASSEMBLERS else "true"
        self.write_sources(base_sources())

        def check(path, says):
            marker = self.path("the-build-ran")
            report = self.path("report.sarif")
            r = self.run_build(["--baseline", path, "--sarif", report,
                                "--write-baseline", self.path("next.sarif")], assembler, marker)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stdout, b"")
            self.assertIn(says, r.stderr.decode())
            self.assertTrue(r.stderr.decode().startswith("diagpipe-run: " + path + ": "), r.stderr)
            self.assertFalse(os.path.exists(marker))
            self.assertFalse(os.path.exists(report))
            self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])

        self.each(check)


class dump_next_baseline(workdir):
    """diagpipe-dump's --write-baseline: the SARIF log of the run, whatever
    the form shows, renamed into place; none after a broken stream; and
    what needs a baseline refused without one."""

    def test_the_next_baseline_of_the_dump(self):
        base = subprocess.run([DIAGPIPE], input=b"a.asm(3) : warning: w\r\nb.asm(1) : error: e\r\n",
                              capture_output=True, check=True).stdout
        now = subprocess.run([DIAGPIPE], input=b"a.asm(9) : warning: w\r\nc.asm(2) : warning: v\r\n",
                             capture_output=True, check=True).stdout
        with open(self.path("base.bin"), "wb") as f:
            f.write(base)
        with open(self.path("now.bin"), "wb") as f:
            f.write(now)
        d = subprocess.run([DUMP, "--format", "sarif", "--write-baseline", self.path("base.sarif"),
                            self.path("base.bin")], capture_output=True, timeout=PATIENCE)
        self.assertEqual(d.returncode, 0, d.stderr)
        with open(self.path("base.sarif"), "rb") as f:
            self.assertEqual(f.read(), d.stdout)
        d = subprocess.run([DUMP, "--format", "gitlab", "--baseline", self.path("base.sarif"),
                            "--write-baseline", self.path("next.sarif"), "--summary",
                            "--fail-on", "new-warning", self.path("now.bin")],
                           capture_output=True, timeout=PATIENCE)
        self.assertEqual(d.returncode, 3, d.stderr)
        self.assertEqual(len(json.loads(d.stdout)), 1)
        self.assertIn(b"diagpipe-dump: 1 new, 1 unchanged, 1 fixed\n", d.stderr)
        whole = subprocess.run([DUMP, "--format", "sarif", "--baseline", self.path("base.sarif"),
                                "--baseline-show", "all", self.path("now.bin")],
                               capture_output=True, timeout=PATIENCE).stdout
        with open(self.path("next.sarif"), "rb") as f:
            self.assertEqual(f.read(), whole)
        # The baseline from standard input, the stream from a file; not
        # both from standard input.
        with open(self.path("base.sarif"), "rb") as f:
            d = subprocess.run([DUMP, "--format", "sarif", "--baseline", "-",
                                "--baseline-show", "all", self.path("now.bin")],
                               stdin=f, capture_output=True, timeout=PATIENCE)
        self.assertEqual((d.returncode, d.stdout.replace(b'"file": "-"', b"")),
                         (0, whole.replace(('"file": ' + json.dumps(self.path("base.sarif")))
                                           .encode(), b"")), d.stderr)
        d = subprocess.run([DUMP, "--baseline", "-"], input=b"", capture_output=True,
                           timeout=PATIENCE)
        self.assertEqual(d.returncode, 1)
        self.assertIn(b"cannot both be standard input", d.stderr)
        with open(self.path("base.sarif"), "rb") as f:
            r = subprocess.run([RUN, "--baseline", "-", "--jsonl", self.path("run.jsonl"), "--",
                                "sh", "-c", "printf 'c.asm(2) : warning: v\\r\\n'"],
                               stdin=f, capture_output=True, timeout=PATIENCE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([m["baseline"] for m in jsonl(self.path("run.jsonl"))],
                         ["new", "absent", "absent"])
        # A broken stream leaves the earlier file as it was.
        with open(self.path("cut.bin"), "wb") as f:
            f.write(now[:-3])
        d = subprocess.run([DUMP, "--baseline", self.path("base.sarif"), "--write-baseline",
                            self.path("next.sarif"), self.path("cut.bin")],
                           capture_output=True, timeout=PATIENCE)
        self.assertEqual(d.returncode, 2)
        self.assertIn(b"next.sarif: not written, since the stream is broken", d.stderr)
        with open(self.path("next.sarif"), "rb") as f:
            self.assertEqual(f.read(), whole)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])

    def test_no_next_baseline_of_a_run_cut_short(self):
        """A run cut short would make a baseline that misses what it did not
        report: the earlier file is left as it was, and the run says so."""
        with open(self.path("next.sarif"), "w") as f:
            f.write("earlier")
        env = dict(os.environ)
        for name in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY"):
            env.pop(name, None)
        started = self.path("started")
        p = subprocess.Popen([RUN, "--write-baseline", self.path("next.sarif"), "--sarif",
                              self.path("cut.sarif"), "--", "sh", "-c",
                              "printf 'a.asm(1) : warning: w\\r\\n'; : > '%s'; exec sleep 60"
                              % started], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=env)
        deadline = time.monotonic() + PATIENCE
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=PATIENCE)
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        self.assertIn("next.sarif: the run is incomplete", err.decode())
        with open(self.path("next.sarif")) as f:
            self.assertEqual(f.read(), "earlier")
        # The report itself is written, and says it was cut short.
        with open(self.path("cut.sarif")) as f:
            self.assertIn('"executionSuccessful": false', f.read())
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])

    def test_what_needs_a_baseline_is_refused_without_one(self):
        for program, tail in ((DUMP, []), (RUN, ["--", "true"])):
            for args, says in ((["--fail-on", "new-warning"], "--fail-on new-warning needs --baseline"),
                               (["--fail-on", "new-error"], "--fail-on new-error needs --baseline"),
                               (["--baseline-show", "all"], "--baseline-show needs --baseline"),
                               (["--baseline-show", "some", "--baseline", "x"],
                                "'some' is not one of new, all")):
                r = subprocess.run([program, *args, *tail], input=b"", capture_output=True,
                                   timeout=PATIENCE)
                self.assertEqual(r.returncode, 1, (program, args))
                self.assertIn(says, r.stderr.decode(), (program, args))
                self.assertEqual(r.stdout, b"")


class ratchet_recipe(workdir):
    """The README's ratchet, taken from the README and run as printed in a
    repository of its own: the baseline committed, a new warning fails the
    run, a fix refreshes the baseline, and the baseline never grows."""

    def snippets(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        section = readme[readme.index("### The ratchet"):]
        return re.findall(r"```sh\n(.*?)```", section, re.S)[:2]

    def sh(self, script, expect):
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(RUN) + os.pathsep + env["PATH"]
        for name in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY"):
            env.pop(name, None)
        env.update({"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.com",
                    "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.com"})
        r = subprocess.run(["sh", "-e", "-c", script], cwd=self.dir, env=env,
                           capture_output=True, timeout=PATIENCE)
        self.assertEqual(r.returncode, expect, r.stderr)
        return r

    def commits(self):
        return subprocess.run(["git", "rev-list", "--count", "HEAD"], cwd=self.dir,
                              capture_output=True, check=True).stdout.strip()

    def test_the_ratchet_as_printed(self):
        if not ASSEMBLERS or not shutil.which("git"):
            self.skipTest("needs an assembler and git")
        first, ci = self.snippets()
        self.write_sources(base_sources())
        script = self.build_script(ASSEMBLERS[0])
        os.replace(script, self.path("build.sh"))
        subprocess.run(["git", "init", "-q"], cwd=self.dir, check=True)
        self.sh(first, 0)
        self.assertTrue(os.path.exists(self.path("ci", "baseline.sarif")))
        committed = self.commits()
        # Nothing changed: the run passes, and the baseline stays.
        self.sh(ci, 0)
        self.assertEqual(self.commits(), committed)
        # A new warning fails the run, and the baseline stays.
        added = base_sources()
        added["f00.asm"].append("add al, 1000")
        self.write_sources(added)
        self.sh(ci, 3)
        self.assertEqual(self.commits(), committed)
        # A fix (with the new warning gone again) refreshes it.
        fixed = base_sources()
        fixed["f07.asm"][1] = "mov al, 30"
        self.write_sources(fixed)
        self.sh(ci, 0)
        self.assertEqual(int(self.commits()), int(committed) + 1)
        # And the fixed one is not in it: coming back, it is new.
        self.write_sources(base_sources())
        self.sh(ci, 3)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    DIAGPIPE, DUMP, RUN = (os.path.abspath(p) for p in sys.argv[1:4])
    if not ASSEMBLERS:
        print("neither nasm nor yasm is installed: the builds cannot run", file=sys.stderr)
        sys.exit(1)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=1)
