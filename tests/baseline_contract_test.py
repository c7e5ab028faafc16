#!/usr/bin/env python3
"""Baselines held to the README and the man pages alone: every option told
in every form, the matching of moved, added, fixed, repeated and renamed
messages, the gate, bad baselines refused before any output (and before the
build), the next baseline, and the README's snippets run as printed.
Usage: baseline_contract_test.py DIAGPIPE DIAGPIPE-DUMP DIAGPIPE-RUN"""
import json
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

DIAGPIPE = DUMP = RUN = ""
# Generous: the suite must hold on a loaded 2-core machine and under
# sanitizers; no test measures time.
TIMEOUT = 300


def location_first(msgs):
    """`file(line) : text` lines, the filter's location-first form."""
    return b"".join(b"%s(%d) : %s\n" % (f, n, t) for f, n, t in msgs)


def filt(data):
    done = subprocess.run([DIAGPIPE], input=data, capture_output=True,
                          timeout=TIMEOUT, check=True)
    return done.stdout


def dump(args, stream=b"", cwd=None, env=None):
    return subprocess.run([DUMP] + args, input=stream, capture_output=True,
                          timeout=TIMEOUT, cwd=cwd, env=env)


def plain_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY", "NO_COLOR")}
    env.update(extra)
    return env


def run_prog(args, cwd=None, env=None):
    return subprocess.run([RUN] + args, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT, cwd=cwd,
                          env=env or plain_env())


def sarif_run(out):
    return json.loads(out)["runs"][0]


def err_lines(done):
    return done.stderr.decode("utf-8", "replace").splitlines()


def by_state(sarif_text):
    """{state: [(uri, line, text), ...]} of a SARIF log's results."""
    states = {}
    for r in sarif_run(sarif_text)["results"]:
        loc = r["locations"][0]["physicalLocation"]
        key = (loc["artifactLocation"]["uri"], loc["region"]["startLine"],
               r["message"]["text"])
        states.setdefault(r.get("baselineState"), []).append(key)
    return states


class Work(unittest.TestCase):
    """A temporary folder per test, and the helpers that fill it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="baseline-contract-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        """Write DATA to NAME in the folder; its full path."""
        target = pathlib.Path(self.dir, name)
        target.write_bytes(data)
        return str(target)

    def read(self, name):
        return pathlib.Path(self.dir, name).read_bytes()

    def baseline(self, msgs, args=(), name="base.sarif", data=None):
        """A baseline as a user takes one: the SARIF form of a stream."""
        stream = filt(data if data is not None else location_first(msgs))
        done = dump(["--format", "sarif"] + list(args), stream, cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.write(name, done.stdout)

    def against(self, base_msgs, run_msgs, args=(), base_args=None,
                form="sarif"):
        """The run's output in FORM under a baseline of BASE_MSGS."""
        base = self.baseline(base_msgs,
                             args if base_args is None else base_args)
        done = dump(["--format", form, "--baseline", base] + list(args),
                    filt(location_first(run_msgs)), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done


# The messages most tests compare: W1 and W2 move, W3 is added, E1 (in
# b.asm) is fixed.
BASE = [(b"a.asm", 3, b"warning W1: one"), (b"a.asm", 5, b"warning W2: two"),
        (b"b.asm", 7, b"error E1: gone")]
NOW = [(b"a.asm", 4, b"warning W1: one"), (b"a.asm", 9, b"warning W3: added"),
       (b"a.asm", 6, b"warning W2: two")]
COUNTS = "1 new, 2 unchanged, 1 fixed"


class Forms(Work):
    """Each form shows what the README says it shows under --baseline."""

    def test_text_marks_new_and_ends_with_counts(self):
        out = self.against(BASE, NOW, form="text").stdout.decode()
        plain = dump([], filt(location_first(NOW))).stdout.decode()
        lines = out.splitlines()
        self.assertEqual(lines[-1], COUNTS)
        body = lines[:-1]
        self.assertEqual(len(body), 3, out)
        # [new] stands after the location of the new message only; the
        # unchanged lines are as they are without a baseline.
        self.assertRegex(body[1], r"^a\.asm:9:1:? ?\[new\]:? ?warning W3: added$")
        self.assertEqual([body[0], body[2]],
                         [plain.splitlines()[0], plain.splitlines()[2]])

    def test_text_new_mark_is_cyan_under_color(self):
        out = self.against(BASE, NOW, ["--color", "always"],
                           base_args=[], form="text").stdout.decode()
        self.assertRegex(out, r"\x1b\[(?:[0-9;]*;)?(?:36|96)(?:;[0-9;]*)?m\[new\]")

    def test_jsonl_baseline_member_and_absent_lines(self):
        out = self.against(BASE, NOW, form="jsonl").stdout.decode()
        objs = [json.loads(line) for line in out.splitlines()]
        got = [(o.get("file"), o.get("line"), o.get("message"), o.get("baseline"))
               for o in objs]
        self.assertEqual(got, [
            ("a.asm", 4, "warning W1: one", "unchanged"),
            ("a.asm", 9, "warning W3: added", "new"),
            ("a.asm", 6, "warning W2: two", "unchanged"),
            ("b.asm", 7, "error E1: gone", "absent")])

    def test_sarif_states_absent_results_and_run_properties(self):
        base = self.baseline(BASE)
        done = dump(["--format", "sarif", "--baseline", "base.sarif"],
                    filt(location_first(NOW)), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        run = sarif_run(done.stdout)
        states = [r.get("baselineState") for r in run["results"]]
        self.assertEqual(states, ["unchanged", "new", "unchanged", "absent"])
        absent = run["results"][3]
        self.assertEqual((absent.get("kind"), absent.get("level")), ("pass", "none"))
        # Its text and place as the baseline had them.
        with open(base, "rb") as f:
            old = sarif_run(f.read())["results"][2]
        self.assertEqual(absent["message"]["text"], old["message"]["text"])
        self.assertEqual(absent["locations"][0]["physicalLocation"],
                         old["locations"][0]["physicalLocation"])
        self.assertEqual(absent["partialFingerprints"], old["partialFingerprints"])
        self.assertEqual(run["properties"]["baseline"],
                         {"file": "base.sarif", "counts": COUNTS})

    def gitlab_and_junit(self, args):
        base = self.baseline(BASE)
        stream = filt(location_first(NOW))
        gl = dump(["--format", "gitlab", "--baseline", base] + args, stream)
        ju = dump(["--format", "junit", "--baseline", base] + args, stream)
        self.assertEqual((gl.returncode, ju.returncode), (0, 0), gl.stderr + ju.stderr)
        descs = sorted(e["description"] for e in json.loads(gl.stdout))
        root = ET.fromstring(ju.stdout)
        failures = sorted(f.get("message") for f in root.iter("failure"))
        return descs, failures

    def test_gitlab_and_junit_show_only_new_by_default(self):
        self.assertEqual(self.gitlab_and_junit([]),
                         (["warning W3: added"], ["warning W3: added"]))

    def test_gitlab_and_junit_show_all_when_asked(self):
        every = ["warning W1: one", "warning W2: two", "warning W3: added"]
        descs, failures = self.gitlab_and_junit(["--baseline-show", "all"])
        for text in every:
            self.assertIn(text, descs)
            self.assertIn(text, failures)

    def test_show_new_in_every_form(self):
        base = self.baseline(BASE)
        stream = filt(location_first(NOW))
        for form in ("text", "jsonl", "sarif", "github", "gitlab", "junit"):
            with self.subTest(form=form):
                done = dump(["--format", form, "--baseline", base,
                             "--baseline-show", "new"], stream)
                self.assertEqual(done.returncode, 0, done.stderr)
                out = done.stdout.decode()
                self.assertIn("W3: added", out)
                for gone in ("W1: one", "W2: two", "E1: gone"):
                    self.assertNotIn(gone, out)

    def test_github_form_shows_every_message_by_default(self):
        out = self.against(BASE, NOW, form="github").stdout.decode()
        commands = [line for line in out.splitlines() if line.startswith("::")]
        self.assertEqual(len(commands), 3, out)
        self.assertNotIn("E1: gone", out)

    def test_summary_adds_the_line_of_counts(self):
        base = self.baseline(BASE)
        done = dump(["--summary", "--baseline", base],
                    filt(location_first(NOW)))
        lines = err_lines(done)
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("diagpipe-dump: "), lines)
        self.assertIn(COUNTS, lines[1])

    def test_later_option_replaces_earlier(self):
        base = self.baseline(BASE)
        other = self.baseline([(b"z.asm", 1, b"warning W9: other")], name="other.sarif")
        stream = filt(location_first(NOW))
        cases = [
            (["--baseline-show", "new", "--baseline-show", "all"], "text", 4),
            (["--baseline-show", "all", "--baseline-show", "new"], "text", 2),
        ]
        for args, form, nlines in cases:
            with self.subTest(args=args):
                done = dump(["--baseline", base] + args, stream)
                self.assertEqual(len(done.stdout.decode().splitlines()), nlines,
                                 done.stdout)
        # The second baseline is the one compared with.
        done = dump(["--format", "sarif", "--baseline", other, "--baseline", base],
                    stream)
        self.assertEqual(sarif_run(done.stdout)["properties"]["baseline"]["counts"],
                         COUNTS)
        done = dump(["--format", "sarif", "--baseline", base, "--baseline", other],
                    stream)
        self.assertEqual(sarif_run(done.stdout)["properties"]["baseline"]["counts"],
                         "3 new, 0 unchanged, 1 fixed")
        for args, status in ((["--fail-on", "new-warning", "--fail-on", "never"], 0),
                             (["--fail-on", "never", "--fail-on", "new-warning"], 3),
                             (["--fail-on", "new-error", "--fail-on", "new-warning"], 3),
                             (["--fail-on", "new-warning", "--fail-on", "new-error"], 0)):
            with self.subTest(args=args):
                self.assertEqual(dump(["--check", "--baseline", base] + args,
                                      stream).returncode, status)

    def test_bad_values_refused_in_one_line(self):
        base = self.baseline(BASE)
        stream = filt(location_first(NOW))
        for args, word in ((["--baseline-show", "some"], "some"),
                           (["--baseline-show", ""], "--baseline-show"),
                           (["--baseline", ""], "--baseline"),
                           (["--fail-on", "new-note"], "new-note"),
                           (["--fail-on", "new"], "new")):
            with self.subTest(args=args):
                done = dump(["--baseline", base] + args, stream)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, b"")
                lines = err_lines(done)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(word, lines[0])

    # JSON Lines leaves `file` out for a message without one, a fixed one
    # too: SARIF's stand-in place is not a file name.
    def test_absent_message_without_file_in_jsonl(self):
        base = self.baseline(None, data=prefix_lines([(b"", 1, b"Out of memory")]))
        out = dump(["--format", "jsonl", "--baseline", base],
                   filt(prefix_lines([(b"X.ASM", 1, b"hi")]))).stdout
        absent = json.loads(out.decode().splitlines()[-1])
        self.assertEqual(absent["baseline"], "absent")
        self.assertNotIn("file", absent)

    # GitLab and JUnit never hold the absent results, so --max-results
    # does not count them among those left out.
    def test_max_results_counts_only_what_the_form_holds(self):
        base = self.baseline(BASE)
        stream = filt(location_first(NOW))
        for form in ("gitlab", "junit"):
            with self.subTest(form=form):
                done = dump(["--format", form, "--baseline", base, "--baseline-show",
                             "all", "--max-results", "3"], stream)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"")
                self.assertNotIn(b"left out", done.stdout)

    def test_messages_shown_while_the_stream_is_open(self):
        """The baseline is read first; then each message is shown as it
        comes, and a bad baseline is refused without waiting for input."""
        base = self.baseline(BASE)
        open_stream = filt(location_first(NOW))[:-1]
        for args, want in ((["--baseline", base], b"[new] warning W3"),
                           (["--baseline", base, "--format", "jsonl"], b'"new"'),
                           (["--baseline", self.path("missing.sarif")], None)):
            with self.subTest(args=args):
                proc = subprocess.Popen([DUMP] + args, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    if want:
                        proc.stdin.write(open_stream)
                        proc.stdin.flush()
                    seen = b""
                    while (want or b"") not in seen or not seen:
                        # A hang, not a speed, is what this bounds.
                        ready, _, _ = select.select([proc.stdout], [], [], TIMEOUT)
                        self.assertTrue(ready, "nothing shown; got %r" % seen)
                        chunk = os.read(proc.stdout.fileno(), 4096)
                        if not chunk:
                            break
                        seen += chunk
                    if want:
                        self.assertIn(want, seen)
                    else:  # ended, with input still open
                        self.assertEqual(proc.wait(TIMEOUT), 1)
                finally:
                    proc.stdin.close()
                    proc.wait(TIMEOUT)
                    proc.stdout.close()
                    proc.stderr.close()

    def test_readme_counts_as_printed(self):
        """The README's own figures: 1 new, 340 unchanged, 3 fixed."""
        old = [(b"ci.asm", i, b"warning W7: thing %d" % i) for i in range(1, 344)]
        now = old[3:] + [(b"ci.asm", 999, b"warning W8: fresh")]
        os.makedirs(self.path("ci"))
        self.baseline(old, name="ci/baseline.sarif")
        stream = filt(location_first(now))
        sarif = dump(["--format", "sarif", "--baseline", "ci/baseline.sarif"],
                     stream, cwd=self.dir)
        self.assertEqual(sarif_run(sarif.stdout)["properties"]["baseline"],
                         {"file": "ci/baseline.sarif",
                          "counts": "1 new, 340 unchanged, 3 fixed"})
        text = dump(["--baseline", "ci/baseline.sarif"], stream, cwd=self.dir)
        self.assertEqual(text.stdout.decode().splitlines()[-1],
                         "1 new, 340 unchanged, 3 fixed")
        self.write("build.sh", b"#!/bin/sh\ncat now.txt\n")
        os.chmod(self.path("build.sh"), 0o755)
        self.write("now.txt", location_first(now))
        done = run_prog(["--baseline", "ci/baseline.sarif", "--", "./build.sh"],
                        cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(err_lines(done)[-1],
                         "diagpipe-run: 1 new, 340 unchanged, 3 fixed")


def prefix_lines(msgs):
    """Severity-prefix lines: `*Warning* FILE(N) text`, or the text alone."""
    out = b""
    for f, n, t in msgs:
        out += b"*Warning* %s(%d) %s\n" % (f, n, t) if f else b"**Fatal** %s\n" % t
    return out


LONG = b"warning W5: " + b"x" * 116  # cut by the filter at any line number


class Matching(Work):
    """Which messages are new, unchanged and absent."""

    def counts(self, base, now, args=(), make=location_first):
        b = self.baseline(None, args, data=make(base))
        done = dump(["--format", "sarif", "--baseline", b] + list(args),
                    filt(make(now)), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        s = by_state(done.stdout)
        return s, tuple(len(s.get(k, [])) for k in ("new", "unchanged", "absent"))

    def test_table(self):
        a, b, c = b"a.asm", b"b.asm", b"c.asm"
        wx, wy = b"warning W4: same", b"warning W6: other"
        moved = [(f, n + 7, t) for f, n, t in BASE]
        cases = [
            ("lines inserted above every message", BASE, moved, (0, 3, 0)),
            ("one warning added", BASE, BASE + [(a, 20, b"warning W3: added")], (1, 3, 0)),
            ("one fixed", BASE, BASE[:2], (0, 2, 1)),
            ("two equal, the second removed", [(a, 3, wx), (a, 8, wx), (a, 9, wy)],
             [(a, 3, wx), (a, 9, wy)], (0, 2, 1)),
            ("two equal, the first removed", [(a, 3, wx), (a, 8, wx), (a, 9, wy)],
             [(a, 8, wx), (a, 9, wy)], (0, 2, 1)),
            ("two equal become three", [(a, 3, wx), (a, 8, wx)],
             [(a, 3, wx), (a, 8, wx), (a, 12, wx)], (1, 2, 0)),
            ("the same text in another file", [(a, 3, wx)], [(a, 3, wx), (b, 3, wx)],
             (1, 1, 0)),
            ("a renamed file", [(a, 3, wx), (a, 4, wy)], [(c, 3, wx), (c, 4, wy)],
             (2, 0, 2)),
            ("a text changed", [(a, 3, b"warning W1: one")], [(a, 3, b"warning W1: uno")],
             (1, 0, 1)),
            ("a long text moved to a 5-digit line", [(a, 9, LONG)], [(a, 12345, LONG)],
             (0, 1, 0)),
            ("nothing at all now", BASE, [], (0, 0, 3)),
            ("nothing in the baseline", [], NOW, (3, 0, 0)),
        ]
        for what, base, now, want in cases:
            with self.subTest(what):
                self.assertEqual(self.counts(base, now)[1], want)

    def test_fixed_one_is_named_absent(self):
        s, _ = self.counts(BASE, BASE[:1] + BASE[2:])
        self.assertEqual(s["absent"], [("a.asm", 5, "warning W2: two")])

    def test_severity_prefix_lines_moved(self):
        base = [(b"FOO.ASM", 30, b"Operand needs a size"), (b"", 1, b"Out of memory")]
        now = [(b"FOO.ASM", 31, b"Operand needs a size"), (b"", 1, b"Out of memory")]
        self.assertEqual(self.counts(base, now, make=prefix_lines)[1], (0, 2, 0))

    def test_names_mapped_alike(self):
        os.makedirs(self.path("src"))
        self.write("src/main.asm", b"")
        args = ["--path-map", "C:\\PROJ\\=", "--source-root", "."]
        f = b"C:\\PROJ\\SRC\\MAIN.ASM"
        base = [(f, 12, b"error E100: undefined symbol : FOO"),
                (f, 30, b"warning W200: extra characters")]
        moved = [(f, n + 2, t) for f, n, t in base]
        for what, now, want in (("moved", moved, (0, 2, 0)),
                                ("one added", moved + [(f, 40, b"warning W201: x")],
                                 (1, 2, 0)),
                                ("one fixed", moved[:1], (0, 1, 1))):
            with self.subTest(what):
                self.assertEqual(self.counts(base, now, args)[1], want)
        # The absent one's file in JSON Lines is the name shown, not a URI.
        b = self.baseline(base, args)
        out = dump(["--format", "jsonl", "--baseline", b] + args,
                   filt(location_first(moved[:1])), cwd=self.dir).stdout
        last = json.loads(out.decode().splitlines()[-1])
        self.assertEqual((last.get("file"), last.get("baseline")),
                         ("src/main.asm", "absent"))

    def test_absent_file_in_jsonl_is_the_name_shown(self):
        """Names that become escaped URIs come back as the names shown."""
        for name in (b"my file.asm", b"odd#%?.asm", b"/abs/dir/x.asm",
                     "caf\u00e9.asm".encode(), b"C:REL.ASM"):
            with self.subTest(name=name):
                base = [(name, 3, b"warning W1: one")]
                present = dump(["--format", "jsonl"],
                               filt(location_first(base))).stdout
                shown = json.loads(present)["file"]
                out = self.against(base, [], form="jsonl").stdout
                absent = json.loads(out.decode().splitlines()[-1])
                self.assertEqual((absent.get("file"), absent.get("line"),
                                  absent.get("baseline")), (shown, 3, "absent"))

    def test_baseline_rewritten_by_other_json_tools(self):
        """A baseline checked out with CRLF, or passed through a JSON tool
        (escapes, other key order, no white space, runs split), is the same
        baseline; texts of 1- to 4-byte characters come back whole."""
        text = "warning W1: \u00e9 \u20ac \U0001f600 / \"q\" \\ end".encode()
        base = BASE + [(b"a.asm", 11, text)]
        self.baseline(base)
        log = json.loads(self.read("base.sarif"))

        def split_runs(log):
            first, second = (json.loads(json.dumps(log["runs"][0])) for _ in "12")
            first["results"], second["results"] = (log["runs"][0]["results"][:2],
                                                   log["runs"][0]["results"][2:])
            return json.dumps(dict(log, runs=[first, second])).encode()

        whole = json.dumps(log, indent=2).encode()
        forms = [
            ("CRLF line ends", whole.replace(b"\n", b"\r\n")),
            ("ASCII escapes, keys sorted, escaped slashes",
             json.dumps(log, ensure_ascii=True, sort_keys=True).replace("/", "\\/").encode()),
            ("no white space", json.dumps(log, separators=(",", ":")).encode()),
            ("results in two runs", split_runs(log)),
        ]
        for what, data in forms:
            with self.subTest(what):
                b = self.write("rewritten.sarif", data)
                done = dump(["--format", "jsonl", "--baseline", b],
                            filt(location_first(NOW)))
                self.assertEqual(done.returncode, 0, done.stderr)
                objs = [json.loads(line) for line in done.stdout.decode().splitlines()]
                self.assertEqual([o["baseline"] for o in objs],
                                 ["unchanged", "new", "unchanged", "absent", "absent"])
                self.assertEqual(objs[-1]["message"], text.decode())

    def test_checkout_at_another_place(self):
        """Absolute names under a source root: a baseline taken in one
        checkout matches a run in another."""
        for d in ("A/src", "B/src"):
            os.makedirs(self.path(d))
            self.write(d + "/m.asm", b"")
        streams = {}
        for d in "AB":
            name = os.path.join(self.dir, d, "src", "m.asm").encode()
            streams[d] = filt(location_first([(name, 3, b"warning W1: one"),
                                              (name, 4, b"warning W2: two")]))
        done = dump(["--format", "sarif", "--source-root", "."], streams["A"],
                    cwd=self.path("A"))
        b = self.write("a.sarif", done.stdout)
        done = dump(["--source-root", ".", "--baseline", b], streams["B"],
                    cwd=self.path("B"))
        self.assertEqual(done.stdout.decode().splitlines()[-1],
                         "0 new, 2 unchanged, 0 fixed")

    def test_encoding_applied_alike(self):
        name, text = b"caf\xe9.asm", b"warning W1: d\xe9j\xe0"
        args = ["--encoding", "latin1"]
        b = self.baseline([(name, 3, text)], args)
        for now, want in (([(name, 5, text)], ["unchanged"]), ([], ["absent"])):
            done = dump(["--format", "jsonl", "--baseline", b] + args,
                        filt(location_first(now)))
            objs = [json.loads(line) for line in done.stdout.decode().splitlines()]
            self.assertEqual([(o["file"], o["message"], o["baseline"]) for o in objs],
                             [("caf\u00e9.asm", "warning W1: d\u00e9j\u00e0", w)
                              for w in want])

    def test_absent_long_texts_cut_at_a_character(self):
        """A baseline keeps 512 bytes of a text: a longer one (a log from
        elsewhere) comes back cut before a whole character, never inside."""
        log = json.loads(self.read(os.path.basename(self.baseline(BASE))))
        results = log["runs"][0]["results"]
        texts = ["warning W2: " + "a" * 499 + "\U0001f600" * 3,
                 "error E1: " + "\u00e9" * 300 + "\u20ac" * 50]
        results[1]["message"]["text"], results[2]["message"]["text"] = texts
        b = self.write("long.sarif", json.dumps(log).encode())
        for form in ("jsonl", "sarif"):
            with self.subTest(form=form):
                done = dump(["--format", form, "--baseline", b], filt(b""))
                out = done.stdout.decode("utf-8")  # raises on a cut character
                if form == "jsonl":
                    got = [json.loads(line)["message"] for line in out.splitlines()]
                else:
                    got = [r["message"]["text"] for r in sarif_run(out)["results"]]
                self.assertEqual(len(got), 3)
                for text, full in zip(got[1:], texts):
                    self.assertTrue(full.startswith(text), text)
                    self.assertGreater(len(text.encode()), 512 - 4)
                    self.assertLessEqual(len(text.encode()), 512)

    def test_absent_results_of_a_baseline_are_not_read(self):
        """A log written under a baseline serves as the next one: a warning
        fixed and back is new again."""
        first = self.baseline(BASE, name="first.sarif")
        stream = filt(location_first(BASE[:1]))
        second = dump(["--format", "sarif", "--baseline", first], stream)
        self.write("second.sarif", second.stdout)
        done = dump(["--format", "sarif", "--baseline", self.path("second.sarif")],
                    filt(location_first(BASE)))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sarif_run(done.stdout)["properties"]["baseline"]["counts"],
                         "2 new, 1 unchanged, 0 fixed")

    def test_broken_stream_calls_nothing_absent(self):
        b = self.baseline(BASE)
        stream = filt(location_first(BASE[:1]))[:-1]  # no end mark
        for form in ("sarif", "jsonl"):
            with self.subTest(form=form):
                done = dump(["--format", form, "--baseline", b], stream)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertNotIn(b"absent", done.stdout)
        # Nor after a stream that could not be read at all.
        for name in ("missing.bin", "."):
            for form in ("text", "sarif", "jsonl"):
                with self.subTest(stream=name, form=form):
                    done = dump(["--format", form, "--baseline", b, name], cwd=self.dir)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertNotIn(b"absent", done.stdout)
                    self.assertNotIn(b"fixed", done.stdout + done.stderr)


class Gate(Work):
    """--fail-on new-error and new-warning count only what is new."""

    def test_dump_statuses(self):
        warn, err = (b"a.asm", 3, b"warning W1: w"), (b"a.asm", 4, b"error E1: e")
        nwarn, nerr = (b"a.asm", 5, b"warning W2: nw"), (b"a.asm", 6, b"error E2: ne")
        cases = [
            # base, now, --fail-on, status
            ([warn, err], [warn, err], "new-warning", 0),
            ([warn, err], [warn, err], "new-error", 0),
            ([warn, err], [warn, err], "warning", 3),
            ([warn, err], [warn, err], "error", 3),
            ([warn], [warn], "warning", 3),
            ([warn], [warn], "error", 0),
            ([warn, err], [warn, err, nwarn], "new-warning", 3),
            ([warn, err], [warn, err, nwarn], "new-error", 0),
            ([warn, err], [warn, err, nerr], "new-warning", 3),
            ([warn, err], [warn, err, nerr], "new-error", 3),
            ([warn, err], [warn], "new-warning", 0),
            ([warn, err], [warn, err, nwarn], "never", 0),
        ]
        for base, now, level, status in cases:
            with self.subTest(base=base, now=now, level=level):
                b = self.baseline(base)
                done = dump(["--check", "--baseline", b, "--fail-on", level],
                            filt(location_first(now)))
                self.assertEqual(done.returncode, status, done.stderr)

    def test_fatal_is_an_error_and_the_cap_hides_nothing_from_the_gate(self):
        b = self.baseline(BASE)
        fatal = filt(location_first(BASE[:2] + [(b"a.asm", 9, b"fatal error A1000: x")]))
        for args, stream, status in (
                (["--check", "--fail-on", "new-error"], fatal, 3),
                (["--format", "sarif", "--max-results", "1", "--fail-on", "new-warning"],
                 filt(location_first(NOW)), 3),
                (["--format", "gitlab", "--max-results", "1", "--fail-on", "new-error"],
                 filt(location_first(NOW)), 0)):
            with self.subTest(args=args):
                done = dump(["--baseline", b] + args, stream)
                self.assertEqual(done.returncode, status, done.stderr)

    def test_plain_level_decides_a_new_plain_message(self):
        base = self.baseline(None, data=prefix_lines([(b"A.ASM", 1, b"old one")]))
        stream = filt(prefix_lines([(b"A.ASM", 1, b"old one"), (b"A.ASM", 2, b"new one")]))
        for plain, level, status in (("warning", "new-warning", 3),
                                     ("warning", "new-error", 0),
                                     ("error", "new-error", 3),
                                     ("note", "new-warning", 0)):
            with self.subTest(plain=plain, level=level):
                done = dump(["--check", "--baseline", base, "--fail-on", level,
                             "--plain-level", plain], stream)
                self.assertEqual(done.returncode, status, done.stderr)

    def test_broken_stream_is_2_with_new_gate(self):
        b = self.baseline(BASE)
        stream = filt(location_first(NOW))[:-1]
        done = dump(["--check", "--baseline", b, "--fail-on", "new-warning"], stream)
        self.assertEqual(done.returncode, 2)

    def test_run_statuses(self):
        b = self.baseline(BASE)
        self.write("now.txt", location_first(NOW))
        self.write("same.txt", location_first(BASE))
        for text, code, level, status in (
                ("now.txt", 0, "new-warning", 3),
                ("now.txt", 0, "new-error", 0),
                ("same.txt", 0, "new-error", 0),
                ("same.txt", 0, "error", 3),
                ("now.txt", 4, "new-warning", 4),
                ("same.txt", 5, "new-error", 5)):
            with self.subTest(text=text, code=code, level=level):
                done = run_prog(["--baseline", b, "--fail-on", level, "--", "sh", "-c",
                                 "cat %s; exit %d" % (text, code)], cwd=self.dir)
                self.assertEqual(done.returncode, status, done.stderr)


class RealAssemblers(Work):
    """nasm and yasm (where installed) through diagpipe-run: their own
    warnings, twice the same text in one file, through edits of the source."""

    SOURCES = [
        # what, source lines, status under --fail-on new-warning, counts
        ("lines inserted", ["", "; moved", "", "add al, 300", "mov al, 400"], 0,
         "0 new, 2 unchanged, 0 fixed"),
        ("the first of two fixed", ["mov al, 4", "mov al, 400"], 0,
         "0 new, 1 unchanged, 1 fixed"),
        ("a third one added", ["add al, 300", "mov al, 400", "add bl, 500"], 3,
         "1 new, 2 unchanged, 0 fixed"),
    ]

    def assemble(self, tool, lines):
        self.write("w.asm", ("bits 32\n" + "\n".join(lines) + "\n").encode())
        return [tool, "-Xvc", "-f", "elf32", "-o", self.path("w.o"), "w.asm"]

    def test_builds(self):
        tools = [t for t in ("nasm", "yasm") if shutil.which(t)]
        if not tools:
            self.skipTest("neither nasm nor yasm is installed")
        for tool in tools:
            done = run_prog(["--write-baseline", "base.sarif", "--"]
                            + self.assemble(tool, ["add al, 300", "mov al, 400"]),
                            cwd=self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(len(sarif_run(self.read("base.sarif"))["results"]), 2, tool)
            for what, lines, status, counts in self.SOURCES:
                with self.subTest(tool=tool, what=what):
                    done = run_prog(["--baseline", "base.sarif", "--fail-on", "new-warning",
                                     "--"] + self.assemble(tool, lines), cwd=self.dir)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(err_lines(done)[-1], "diagpipe-run: " + counts)


def sample_log():
    """A real baseline of the common messages, as JSON."""
    done = dump(["--format", "sarif"], filt(location_first(BASE)))
    return json.loads(done.stdout)


def encoded(log):
    return json.dumps(log, indent=2).encode()


def with_results(n):
    log = sample_log()
    model = log["runs"][0]["results"][0]
    results = []
    for i in range(n):
        r = json.loads(json.dumps(model))
        r["partialFingerprints"]["diagpipe/v1"] = "%016x" % (0x1000 + i)
        r["locations"][0]["physicalLocation"]["region"]["startLine"] = i + 1
        results.append(r)
    log["runs"][0]["results"] = results
    return log


def with_absent(n, absent):
    """N results, then ABSENT more that an earlier comparison found fixed."""
    log = with_results(n + absent)
    for r in log["runs"][0]["results"][n:]:
        r["baselineState"] = "absent"
    return log


def with_runs(n):
    log = sample_log()
    log["runs"] = [json.loads(json.dumps(log["runs"][0])) for _ in range(n)]
    return log


def in_properties(raw):
    """A sound log with RAW (JSON text) as a member of the run's properties."""
    log = sample_log()
    run = log["runs"][0]
    run.setdefault("properties", {})["extra"] = "@@"
    return json.dumps(log).replace('"@@"', raw).encode()


def nested(depth):
    return "[" * depth + "]" * depth


def other_tool():
    log = sample_log()
    log["runs"][0]["tool"]["driver"]["name"] = "othertool"
    return encoded(log)


def other_version():
    return encoded(sample_log()).replace(b'"diagpipe/v1"', b'"diagpipe/v2"')


def edited(edit):
    """A sound log with EDIT(log) applied."""
    def make():
        log = sample_log()
        edit(log)
        return encoded(log)
    return make


MIB = 1 << 20
# What a refusal says, loosely: the README's reason for each.
BAD = [
    ("empty", lambda: b"", r"(?i)empty"),
    ("white space only", lambda: b"  \n\t\n", r"(?i)empty|white|cut|end|JSON"),
    ("not JSON", lambda: b"hello\n", r"(?i)JSON|expected|unexpected|invalid"),
    ("a message stream", lambda: filt(location_first(BASE)), r"(?i)JSON|expected|invalid"),
    ("JSON, not SARIF: {}", lambda: b"{}\n", r"(?i)SARIF|diagpipe|runs|tool"),
    ("JSON, not SARIF: []", lambda: b"[]\n", r"(?i)SARIF|diagpipe|runs|tool|object"),
    ("JSON, not SARIF: null", lambda: b"null\n", r"(?i)SARIF|diagpipe|runs|tool|object"),
    ("cut in the middle", lambda: encoded(sample_log())[:700], r"(?i)cut|end|truncat|incomplete"),
    ("cut before its last brace",
     lambda: encoded(sample_log()).rstrip()[:-1], r"(?i)cut|end|truncat|incomplete"),
    ("something after the log", lambda: encoded(sample_log()) + b"\n{}\n",
     r"(?i)JSON|after|trailing|expected"),
    ("another tool's log", other_tool, r"(?i)tool|diagpipe|othertool"),
    ("fingerprints of another version", other_version, r"(?i)diagpipe/v1|version|fingerprint"),
    ("a result without a fingerprint",
     edited(lambda log: log["runs"][0]["results"][0].pop("partialFingerprints")),
     r"(?i)fingerprint"),
    ("a fingerprint that is no hash",
     edited(lambda log: log["runs"][0]["results"][0]["partialFingerprints"].update(
         {"diagpipe/v1": "xyz"})), r"(?i)fingerprint"),
    ("SARIF 2.0.0", edited(lambda log: log.update(version="2.0.0")),
     r"(?i)2\.1\.0|version"),
    ("nested 100,000 deep", lambda: ('{"a":' * 100000 + "1" + "}" * 100000).encode(),
     r"(?i)64|deep|nest"),
    ("arrays nested 100,000 deep", lambda: nested(100000).encode(),
     r"(?i)64|deep|nest|object"),
    ("nested 100,000 deep inside the log", lambda: in_properties(nested(100000)),
     r"(?i)64|deep|nest"),
    ("nested 66 deep inside the log", lambda: in_properties(nested(62)), r"(?i)64|deep|nest"),
    ("a string past 1 MiB", lambda: in_properties('"' + "s" * (MIB + 1000) + '"'),
     r"(?i)MiB|long|string"),
    ("a number past 1 MiB", lambda: in_properties("1" * (MIB + 1000)),
     r"(?i)MiB|long|number"),
    ("white space past 1 MiB", lambda: in_properties(" " * (MIB + 1000) + "0"),
     r"(?i)MiB|long|white"),
    ("25,001 results", lambda: encoded(with_results(25001)), r"(?i)25,?000|results"),
    ("21 runs", lambda: encoded(with_runs(21)), r"(?i)20|runs"),
]
GOOD = [
    ("nested 64 deep inside the log", lambda: in_properties(nested(60))),
    ("a string of 1,000,000 bytes", lambda: in_properties('"' + "s" * 1000000 + '"')),
    ("1,000,000 bytes of white space", lambda: in_properties(" " * 1000000 + "0")),
    ("25,000 results", lambda: encoded(with_results(25000))),
    # Fixed results are not read, so they do not count against the bound.
    ("25,000 results and 3 fixed ones", lambda: encoded(with_absent(25000, 3))),
    ("20 runs", lambda: encoded(with_runs(20))),
]


def feed_fifo(path, head, fill, tail, total, written):
    """Write HEAD, TOTAL bytes of FILL, then TAIL into the FIFO at PATH,
    stopping quietly when the reader goes away; WRITTEN[0] counts the
    bytes the reader took."""
    try:
        with open(path, "wb") as f:
            f.write(head)
            chunk = fill * (MIB // len(fill))
            for _ in range(total // len(chunk)):
                f.write(chunk)
                f.flush()
                written[0] += len(chunk)
            f.write(tail)
    except (BrokenPipeError, OSError):
        pass


class BadBaselines(Work):
    """Refused with status 1 and one line, before any output, before the
    build; and sound logs near each bound accepted."""

    def check_refusal(self, done, prog, pattern=None, what=""):
        self.assertEqual(done.returncode, 1, (what, done.stderr[:300]))
        self.assertEqual(done.stdout, b"", what)
        lines = err_lines(done)
        self.assertEqual(len(lines), 1, (what, lines[:3]))
        self.assertTrue(lines[0].startswith(prog + ": "), lines)
        if pattern:
            self.assertRegex(lines[0], pattern, what)

    def refused_by_both(self, base, what, pattern=None):
        stream = filt(location_first(NOW))
        for form in ("text", "sarif", "junit"):
            done = dump(["--format", form, "--baseline", base], stream)
            self.check_refusal(done, "diagpipe-dump", pattern, "%s (%s)" % (what, form))
        mark = self.path("built")
        done = run_prog(["--baseline", base, "--sarif", self.path("r.sarif"),
                         "--write-baseline", self.path("next.sarif"), "--",
                         "sh", "-c", "touch '%s'; cat '%s'" % (mark, self.path("now.txt"))])
        self.check_refusal(done, "diagpipe-run", pattern, what + " (run)")
        self.assertFalse(os.path.exists(mark), what + ": the build ran")
        self.assertFalse(os.path.exists(self.path("r.sarif")), what)
        self.assertFalse(os.path.exists(self.path("next.sarif")), what)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])

    def test_each_bad_baseline(self):
        self.write("now.txt", location_first(NOW))
        for what, make, pattern in BAD:
            with self.subTest(what):
                base = self.write("bad.sarif", make())
                self.refused_by_both(base, what, pattern)
        with self.subTest("missing"):
            self.refused_by_both(self.path("missing.sarif"), "missing",
                                 r"missing\.sarif")
        with self.subTest("a folder"):
            os.mkdir(self.path("folder.sarif"))
            self.refused_by_both(self.path("folder.sarif"), "a folder", r"folder\.sarif")

    def test_sound_logs_near_each_bound(self):
        stream = filt(location_first(NOW))
        for what, make in GOOD:
            with self.subTest(what):
                base = self.write("good.sarif", make())
                done = dump(["--format", "sarif", "--baseline", base], stream)
                self.assertEqual(done.returncode, 0, done.stderr[:300])
                self.assertIn("baseline", sarif_run(done.stdout)["properties"])

    def test_log_cut_at_every_offset(self):
        whole = json.dumps(json.loads(dump(
            ["--format", "sarif"], filt(location_first(BASE[:1]))).stdout)).encode()
        stream = filt(location_first(NOW))
        for cut in range(0, len(whole) - 1):
            base = self.write("cut.sarif", whole[:cut])
            done = dump(["--baseline", base], stream)
            if done.returncode != 1 or done.stdout or len(err_lines(done)) != 1:
                self.fail("cut at %d of %d: status %d, %r" % (
                    cut, len(whole), done.returncode, done.stderr[:200]))

    def test_endless_white_space_is_read_as_a_stream(self):
        """64 MiB of white space through a FIFO: refused past 1 MiB without
        reading (or keeping) the rest; nothing on disk."""
        self.write("now.txt", location_first(NOW))
        stream = filt(location_first(NOW))
        cases = [("nothing but white space", b"", b" \n", b""),
                 ("white space inside the log", b'{"version": "2.1.0", ', b"\t ",
                  b'"runs": []}')]
        for what, head, fill, tail in cases:
            for prog in ("dump", "run"):
                with self.subTest(what, prog=prog):
                    fifo = self.path("ws.fifo")
                    if os.path.exists(fifo):
                        os.unlink(fifo)
                    os.mkfifo(fifo)
                    written = [0]
                    writer = threading.Thread(
                        target=feed_fifo,
                        args=(fifo, head, fill, tail, 64 * MIB, written), daemon=True)
                    writer.start()
                    mark = self.path("built")
                    if prog == "dump":
                        done = dump(["--baseline", fifo], stream)
                    else:
                        done = run_prog(["--baseline", fifo, "--", "sh", "-c",
                                         "touch '%s'; cat '%s'" % (
                                             mark, self.path("now.txt"))])
                    # Free the writer should the program never have opened it.
                    try:
                        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                        os.close(fd)
                    except OSError:
                        pass
                    writer.join(TIMEOUT)
                    self.check_refusal(done, "diagpipe-" + prog, None, what)
                    self.assertFalse(os.path.exists(mark))
                    # Refused as it is read: far from all of it was taken.
                    self.assertLess(written[0], 16 * MIB)


class RunReports(Work):
    """diagpipe-run: every report as the dump writes it, the annotations,
    standard error's last line, the step summary and the next baseline."""

    def setUp(self):
        super().setUp()
        self.base = self.baseline(BASE)
        self.write("now.txt", location_first(NOW))

    def build(self, script="cat now.txt"):
        return ["--", "sh", "-c", script]

    def test_reports_are_the_dumps(self):
        outs = {"text": "r.txt", "jsonl": "r.jsonl", "sarif": "r.sarif",
                "gitlab": "r.json", "junit": "r.xml"}
        for show in ([], ["--baseline-show", "new"], ["--baseline-show", "all"]):
            with self.subTest(show=show):
                args = ["--baseline", self.base, "--stream", "s.bin"] + show
                for form, name in outs.items():
                    args += ["--" + form, name]
                done = run_prog(args + self.build(), cwd=self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                stream = self.read("s.bin")
                for form, name in outs.items():
                    want = dump(["--format", form, "--baseline", self.base] + show,
                                stream).stdout
                    got = self.read(name)
                    if form == "sarif":
                        self.assertEqual(sarif_run(got)["results"],
                                         sarif_run(want)["results"])
                        self.assertEqual(sarif_run(got)["properties"],
                                         sarif_run(want)["properties"])
                    else:
                        self.assertEqual(got, want, form)

    def test_stderr_ends_with_counts_and_summary_has_them(self):
        summary = self.path("summary.md")
        done = run_prog(["--baseline", self.base, "--github"] + self.build(),
                        cwd=self.dir, env=plain_env(GITHUB_STEP_SUMMARY=summary))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(err_lines(done)[-1], "diagpipe-run: " + COUNTS)
        with open(summary, encoding="utf-8") as f:
            lines = f.read().splitlines()
        # "Under its table": below the first table, the counts'.
        table = min(i for i, line in enumerate(lines) if line.startswith("|"))
        self.assertTrue(any(COUNTS in line for line in lines[table + 1:]), lines)

    def annotations(self, extra):
        done = run_prog(["--baseline", self.base, "--github"] + extra + self.build(),
                        cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [line for line in done.stdout.decode().splitlines()
                if line.startswith("::")]

    def test_annotations_new_first(self):
        e1, e2 = b"error E1: gone", b"error E2: also"
        w1 = b"warning W1: one"
        base = [(b"a.asm", 1, e1), (b"a.asm", 2, w1), (b"a.asm", 3, e2)]
        self.base = self.baseline(base)
        now = base + [(b"a.asm", 4, b"warning W3: added"), (b"a.asm", 5, b"error E3: new")]
        self.write("now.txt", location_first(now))
        got = [re.sub(r"^::(\w+).*::", r"\1 ", c) for c in self.annotations([])]
        self.assertEqual(got, ["error error E3: new", "warning warning W3: added",
                               "error error E1: gone", "error error E2: also",
                               "warning warning W1: one"])
        got = self.annotations(["--annotations", "1"])
        shown = [c for c in got if not c.startswith("::notice")]
        self.assertEqual(len(shown), 2, got)
        self.assertIn("E3: new", shown[0])
        self.assertIn("W3: added", shown[1])

    # --baseline-show new is "for every report of the run", and GitHub's
    # annotations and step summary are among the reports.
    def test_show_new_applies_to_annotations_and_summary(self):
        summary = self.path("summary.md")
        done = run_prog(["--baseline", self.base, "--baseline-show", "new", "--github"]
                        + self.build(), cwd=self.dir,
                        env=plain_env(GITHUB_STEP_SUMMARY=summary))
        self.assertEqual(done.returncode, 0, done.stderr)
        commands = [line for line in done.stdout.decode().splitlines()
                    if line.startswith("::")]
        self.assertEqual(len(commands), 1, commands)
        self.assertIn("W3: added", commands[0])
        with open(summary, encoding="utf-8") as f:
            table = [line for line in f.read().splitlines() if "W1" in line or "W2" in line]
        self.assertEqual(table, [])

    def test_build_inherits_no_baseline_descriptor(self):
        script = "for f in /proc/$$/fd/*; do echo \"fd $f $(readlink $f)\"; done; cat now.txt"
        done = run_prog(["--baseline", self.base, "--write-baseline", "next.sarif",
                         "--sarif", "r.sarif"] + self.build(script), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        fds = [line for line in done.stdout.decode().splitlines() if line.startswith("fd ")]
        self.assertTrue(fds, done.stdout)
        for line in fds:
            self.assertNotRegex(line, r"\.sarif|\.tmp")

    def test_fixed_results_past_the_cap_are_counted_by_their_own_kind(self):
        # SARIF's cap of 2 takes W1 and W3; W2 and the fixed E1 are left
        # out, and the notification counts each.
        done = run_prog(["--baseline", self.base, "--sarif", "r.sarif", "--max-results", "2"]
                        + self.build(), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        run = sarif_run(self.read("r.sarif"))
        self.assertEqual(len(run["results"]), 2)
        notes = [n["message"]["text"] for n in run["invocations"][0]["toolExecutionNotifications"]]
        self.assertTrue(any("2 results left out" in n and "1 warning, 1 other message" in n
                            for n in notes), notes)

    def test_notice_names_only_reports_holding_every_message(self):
        """Under --baseline-show new a report holds only the new messages,
        so the notice of annotations left out does not name it."""
        # None shown, so that a notice comes under either: --baseline-show
        # new leaves only the new messages for the annotations.
        args = ["--baseline", self.base, "--github", "--annotations", "0",
                "--sarif", "r.sarif", "--jsonl", "r.jsonl"]
        for show, named in (([], True), (["--baseline-show", "new"], False)):
            with self.subTest(show=show):
                done = run_prog(args + show + self.build(), cwd=self.dir)
                notice = [line for line in done.stdout.decode().splitlines()
                          if line.startswith("::notice")]
                self.assertEqual(len(notice), 1, done.stdout)
                self.assertEqual("r.sarif" in notice[0], named, notice)
                self.assertEqual("r.jsonl" in notice[0], named, notice)

    def test_round_trip_with_names_mapped(self):
        os.makedirs(self.path("src"))
        self.write("src/main.asm", b"")
        f = b"C:\\PROJ\\SRC\\MAIN.ASM"
        msgs = [(f, 12, b"error E100: undefined symbol : FOO"),
                (f, 30, b"warning W200: extra characters")]
        self.write("one.txt", location_first(msgs))
        self.write("two.txt", location_first([(f, n + 3, t) for f, n, t in msgs]))
        names = ["--path-map", "C:\\PROJ\\=", "--source-root", "."]
        done = run_prog(names + ["--write-baseline", "b.sarif"] + self.build("cat one.txt"),
                        cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run_prog(names + ["--baseline", "b.sarif", "--fail-on", "new-warning"]
                        + self.build("cat two.txt"), cwd=self.dir)
        self.assertEqual((done.returncode, err_lines(done)[-1]),
                         (0, "diagpipe-run: 0 new, 2 unchanged, 0 fixed"))

    def test_annotations_new_notes_first_and_the_notice_takes_a_place(self):
        old = [(b"N.ASM", 1, b"first"), (b"N.ASM", 2, b"second")]
        self.base = self.baseline(None, data=prefix_lines(old))
        self.write("now.txt", prefix_lines(old + [(b"N.ASM", 3, b"third")]))
        for cap, want in (("3", ["third", "first", "second"]), ("2", ["third"])):
            with self.subTest(cap=cap):
                got = self.annotations(["--plain-level", "note", "--annotations", cap])
                notes = [c.rsplit("::", 1)[1] for c in got if "title=diagpipe-run" not in c]
                self.assertEqual(notes, want, got)

    def test_write_baseline_beside_and_renamed(self):
        old = b'{"old": "baseline kept until the run ends"}\n'
        self.write("next.sarif", old)
        script = ("cat next.sarif > during.txt; ls -a > listing.txt; cat now.txt")
        done = run_prog(["--baseline", self.base, "--write-baseline", "next.sarif",
                         "--sarif", "r.sarif"] + self.build(script), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("during.txt"), old)
        self.assertRegex(self.read("listing.txt").decode(),
                         r"(?m)^\.next\.sarif\.\d+-\d+\.tmp$")
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])
        written = sarif_run(self.read("next.sarif"))
        self.assertEqual(written["results"], sarif_run(self.read("r.sarif"))["results"])

    def test_write_baseline_round_trips(self):
        done = run_prog(["--write-baseline", "b1.sarif"] + self.build(), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run_prog(["--baseline", "b1.sarif", "--fail-on", "new-warning",
                         "--write-baseline", "b2.sarif"] + self.build(), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(err_lines(done)[-1], "diagpipe-run: 0 new, 3 unchanged, 0 fixed")
        states = [r.get("baselineState") for r in sarif_run(self.read("b2.sarif"))["results"]]
        self.assertEqual(states, ["unchanged"] * 3)
        # And its own log in turn.
        done = run_prog(["--baseline", "b2.sarif", "--fail-on", "new-warning"]
                        + self.build(), cwd=self.dir)
        self.assertEqual((done.returncode, err_lines(done)[-1]),
                         (0, "diagpipe-run: 0 new, 3 unchanged, 0 fixed"))

    def test_write_baseline_holds_every_result_whatever_is_shown(self):
        done = run_prog(["--baseline", self.base, "--baseline-show", "new",
                         "--sarif", "r.sarif", "--write-baseline", "next.sarif"]
                        + self.build(), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        shown = [r.get("baselineState") for r in sarif_run(self.read("r.sarif"))["results"]]
        self.assertEqual(shown, ["new"])
        every = [r.get("baselineState")
                 for r in sarif_run(self.read("next.sarif"))["results"]]
        self.assertEqual(every, ["unchanged", "new", "unchanged", "absent"])

    def test_write_baseline_after_a_failed_build(self):
        done = run_prog(["--write-baseline", "next.sarif"]
                        + self.build("cat now.txt; exit 2"), cwd=self.dir)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(len(sarif_run(self.read("next.sarif"))["results"]), 3)

    def test_next_baseline_that_cannot_be_written(self):
        """Said by name after the build, which runs all the same; 1 after a
        build that succeeded, the build's own status otherwise."""
        for code, status in ((0, 1), (4, 4)):
            with self.subTest(code=code):
                done = run_prog(["--write-baseline", "nodir/next.sarif"]
                                + self.build("touch built; cat now.txt; exit %d" % code),
                                cwd=self.dir)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertTrue(os.path.exists(self.path("built")))
                self.assertTrue(any("nodir/next.sarif" in line for line in err_lines(done)))

    def test_baseline_replaced_in_place(self):
        """The same file read as the baseline and written as the next."""
        shutil.copy(self.base, self.path("ci.sarif"))
        done = run_prog(["--baseline", "ci.sarif", "--write-baseline", "ci.sarif"]
                        + self.build(), cwd=self.dir)
        if done.returncode == 1:  # refused as one output named twice: fine
            self.assertEqual(len(err_lines(done)), 1)
            return
        self.assertEqual(done.returncode, 0, done.stderr)
        states = [r.get("baselineState") for r in sarif_run(self.read("ci.sarif"))["results"]]
        self.assertEqual(states, ["unchanged", "new", "unchanged", "absent"])

    def wait_for(self, name):
        for _ in range(TIMEOUT * 10):
            if os.path.exists(self.path(name)):
                return
            time.sleep(0.1)
        self.fail("the build never started")

    def stop_during_build(self, args, text, sig):
        """Run diagpipe-run with ARGS on a build that prints TEXT's file and
        then waits; send SIG to diagpipe-run once the build has started."""
        proc = subprocess.Popen(
            [RUN] + args + ["--", "sh", "-c",
                            "cat %s; touch started; exec sleep 120" % text],
            cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=plain_env())
        try:
            self.wait_for("started")
        finally:
            self.assertGreater(proc.pid, 1)
            os.kill(proc.pid, sig)
            _, err = proc.communicate(timeout=TIMEOUT)
        return proc.returncode, err

    def test_killed_run_keeps_the_old_baseline(self):
        old = self.read("base.sarif")
        shutil.copy(self.base, self.path("keep.sarif"))
        self.stop_during_build(["--baseline", "keep.sarif", "--write-baseline",
                                "keep.sarif"], "now.txt", signal.SIGKILL)
        self.assertEqual(self.read("keep.sarif"), old)

    def cut_short(self):
        """A build stopped by SIGTERM once it has printed the first of the
        baseline's messages."""
        self.write("first.txt", location_first(BASE[:1]))
        shutil.copy(self.base, self.path("next.sarif"))
        status, err = self.stop_during_build(
            ["--baseline", "base.sarif", "--write-baseline", "next.sarif",
             "--sarif", "r.sarif", "--jsonl", "r.jsonl"], "first.txt", signal.SIGTERM)
        self.assertEqual(status, 128 + signal.SIGTERM, err)
        return err

    def test_run_cut_short_keeps_the_old_baseline(self):
        """A baseline of a run cut short would miss what the build had not
        yet reported: the old one stays, and standard error says so."""
        err = self.cut_short()
        self.assertEqual(self.read("next.sarif"), self.read("base.sarif"))
        self.assertIn("next.sarif", err.decode())
        run = sarif_run(self.read("r.sarif"))
        self.assertFalse(run["invocations"][0]["executionSuccessful"])

    # A run cut short by a signal calls nothing absent (fixed): the rest
    # of the run is not known, as after a broken stream.
    def test_run_cut_short_calls_nothing_absent(self):
        err = self.cut_short()
        states = [r.get("baselineState") for r in sarif_run(self.read("r.sarif"))["results"]]
        self.assertEqual(states, ["unchanged"])
        self.assertNotIn(b"absent", self.read("r.jsonl"))
        self.assertIn("0 new, 1 unchanged, 0 fixed", err.decode())

    def test_later_option_replaces_earlier(self):
        other = self.baseline([(b"z.asm", 1, b"warning W9: other")], name="other.sarif")
        cases = [
            # options, text report's lines, status, counts
            (["--baseline-show", "new", "--baseline-show", "all"], 4, 0, COUNTS),
            (["--baseline-show", "all", "--baseline-show", "new"], 2, 0, COUNTS),
            (["--baseline", other, "--baseline", self.base], 4, 0, COUNTS),
            (["--baseline", self.base, "--baseline", other], 4, 0,
             "3 new, 0 unchanged, 1 fixed"),
            (["--baseline", self.path("missing.sarif"), "--baseline", self.base], 4, 0,
             COUNTS),
            (["--baseline", self.base, "--fail-on", "new-warning", "--fail-on", "never"],
             4, 0, COUNTS),
            (["--baseline", self.base, "--fail-on", "never", "--fail-on", "new-warning"],
             4, 3, COUNTS),
        ]
        for args, nlines, status, counts in cases:
            with self.subTest(args=args):
                if "--baseline" not in args:
                    args = ["--baseline", self.base] + args
                done = run_prog(args + ["--text", "t.txt"] + self.build(), cwd=self.dir)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(self.read("t.txt").splitlines()), nlines)
                self.assertEqual(err_lines(done)[-1], "diagpipe-run: " + counts)
        done = run_prog(["--baseline", self.base, "--write-baseline", "a.sarif",
                         "--write-baseline", "b.sarif"] + self.build(), cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(self.path("b.sarif")))

    def test_bad_options_refused_before_the_build(self):
        for args in (["--baseline-show", "every"], ["--fail-on", "new-note"],
                     ["--write-baseline", ""], ["--baseline", ""],
                     ["--sarif", "x.sarif", "--write-baseline", "x.sarif"]):
            with self.subTest(args=args):
                done = run_prog(["--baseline", self.base] + args
                                + self.build("touch built; cat now.txt"), cwd=self.dir)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(err_lines(done)), 1, done.stderr)
                self.assertFalse(os.path.exists(self.path("built")))


def readme_blocks(section, lang):
    """The fenced LANG blocks of the README section titled SECTION."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n### " + section + "\n")
    end = text.find("\n#", start + 5)
    return re.findall(r"```" + lang + r"\n(.*?)```", text[start:end], re.S)


class ReadmeRatchet(Work):
    """The README's ratchet, both snippets as printed, in a repository of
    its own, through the changes a code base goes through."""

    def test_ratchet(self):
        take, check = readme_blocks("The ratchet", "sh")
        repo = self.path("repo")
        os.mkdir(repo)
        bindir = os.path.dirname(os.path.abspath(RUN))
        env = plain_env(PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                        HOME=self.dir, GIT_CONFIG_NOSYSTEM="1",
                        GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
                        GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org")

        def sh(script):
            return subprocess.run(["sh", "-e", "-c", script], cwd=repo, env=env,
                                  capture_output=True, timeout=TIMEOUT)

        def warnings(*msgs):
            with open(os.path.join(repo, "out.txt"), "wb") as f:
                f.write(location_first(msgs))

        def commits():
            return int(sh("git rev-list --count HEAD").stdout)

        self.assertEqual(sh("git init -q .").returncode, 0)
        with open(os.path.join(repo, "build.sh"), "w") as f:
            f.write("#!/bin/sh\ncat out.txt\n")
        os.chmod(os.path.join(repo, "build.sh"), 0o755)
        w1, w2 = (b"m.asm", 3, b"warning W1: one"), (b"m.asm", 8, b"warning W2: two")
        w3 = (b"m.asm", 9, b"warning W3: three")
        warnings(w1, w2)
        done = sh(take)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(commits(), 1)
        steps = [
            ("lines moved", [(f, n + 5, t) for f, n, t in (w1, w2)], 0, 1),
            ("one fixed", [w1], 0, 2),
            ("the fixed one back", [w1, w2], 3, 2),
            ("a new one", [w1, w3], 3, 2),
            ("nothing new or fixed", [w1], 0, 2),
            ("the last one fixed", [], 0, 3),
        ]
        for what, msgs, status, count in steps:
            with self.subTest(what):
                warnings(*msgs)
                done = sh(check)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(commits(), count)
        with open(os.path.join(repo, "ci", "baseline.sarif"), "rb") as f:
            base = json.loads(f.read())
        self.assertEqual([r.get("baselineState") for r in base["runs"][0]["results"]],
                         ["absent"])


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    DIAGPIPE, DUMP, RUN = (os.path.abspath(p) for p in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
