#!/usr/bin/env python3
"""diagpipe-run as a user and a CI service meet it: the build's log passed
through whole and live, the filter's stream byte for byte that of
`COMMAND 2>&1 | diagpipe` on every log the tests and benchmarks have and at
every chunk boundary, every report equal to diagpipe-dump's, reports that
appear only whole, exit statuses, signals passed to the build's group, and
GitHub's annotations and step summary read back as GitHub reads them.
Usage: run_test.py DIAGPIPE DIAGPIPE-DUMP DIAGPIPE-RUN [GEN_LOG]"""
import glob
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DIAGPIPE = DUMP = RUN = GEN_LOG = ""
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Generous: the machine may be loaded, and sanitizers slow every step.
PATIENCE = 120
# The builds that trickle their output start many times: the system's
# Python, without site packages, starts quickest.
TRICKLE_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def filtered(data):
    return subprocess.run([DIAGPIPE], input=data, capture_output=True, check=True).stdout


def sgr_stripped(data):
    """The build's output as the filter is to read it: colour and style
    escapes (ESC [ parameters m, up to 64 parameter bytes) taken out."""
    return re.sub(rb"\x1b\[[0-9;:]{0,64}m", b"", data)


def dump(stream, *args):
    return subprocess.run([DUMP, *args], input=stream, capture_output=True)


def run(args, env=None, cwd=None):
    full_env = dict(os.environ)
    for name in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY"):
        full_env.pop(name, None)
    full_env.update(env or {})
    return subprocess.run([RUN, *args], capture_output=True, env=full_env, cwd=cwd,
                          timeout=PATIENCE * 5)


def read_until(fd, have, length, deadline):
    """Reads from fd onto have until it holds length bytes."""
    while len(have) < length:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"only {len(have)} of {length} bytes came through")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            piece = os.read(fd, 65536)
            if not piece:
                raise AssertionError(f"output ended after {len(have)} of {length} bytes")
            have += piece
    return have


def read_until_has(fd, marker):
    """Reads from fd until what came holds marker."""
    have = b""
    deadline = time.monotonic() + PATIENCE
    while marker not in have:
        have = read_until(fd, have, len(have) + 1, deadline)
    return have


def default_signals():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def sh_words(text):
    return ["/bin/sh", "-c", text]


class workdir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="diagpipe-run-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def trickle(self, data, bounds, args=()):
        """Runs a build that writes data in pieces ending at bounds, each
        written only once all before it has come out of diagpipe-run's
        standard output: every bound is a boundary of the build's reads.
        Returns the finished process, its standard output and error."""
        source = self.write("trickle.in", data)
        fifo = self.path("go")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        go = os.open(fifo, os.O_RDWR)  # never blocks; the build opens it to read
        ends = [b for b in bounds if 0 < b < len(data)] + [len(data)]
        build = [TRICKLE_PYTHON, "-S", os.path.abspath(__file__), "--trickle", source, fifo,
                 *map(str, ends)]
        p = subprocess.Popen([RUN, *args, "--", *build], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.plain_env())
        try:
            deadline = time.monotonic() + PATIENCE
            out = b""
            for end in ends[:-1]:
                out = read_until(p.stdout.fileno(), out, end, deadline)
                self.assertEqual(out, data[:len(out)])
                os.write(go, b"x")
            out += p.stdout.read()
            err = p.stderr.read()
            p.wait(PATIENCE)
        finally:
            os.close(go)
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        return p, out, err

    @staticmethod
    def plain_env():
        env = dict(os.environ)
        env.pop("GITHUB_ACTIONS", None)
        env.pop("GITHUB_STEP_SUMMARY", None)
        return env


def every_log():
    """Every log the tests and benchmarks have: the examples, the tests'
    logs and the filter's fuzz seeds, and the benchmark generator's
    formats and shapes."""
    logs = []
    for pattern in ("examples/*.txt", "tests/*.txt", "fuzz/corpus/filter/*"):
        for name in sorted(glob.glob(os.path.join(ROOT, pattern))):
            with open(name, "rb") as f:
                logs.append((os.path.relpath(name, ROOT), f.read()))
    if GEN_LOG:
        for form in ("severity-prefix", "location-first"):
            for shape in ("sparse", "dense", "short", "churn", "long"):
                data = subprocess.run([GEN_LOG, form, "1", "42", shape], capture_output=True,
                                      check=True).stdout
                logs.append((f"gen_log {form} {shape}", data))
    return logs


def coloured(data):
    """data as a compiler that colours its output writes it: locations bold,
    severity words red or magenta."""
    data = re.sub(rb"(?i)\b(error|fatal|warning)\b", lambda m: b"\x1b[1;31m" + m.group(0) +
                  b"\x1b[0m", data)
    return re.sub(rb"(?m)^([^\r\n(]*\(\d+\))", lambda m: b"\x1b[1m" + m.group(1) + b"\x1b[m",
                  data)


class stream_and_log(workdir):
    def check_run(self, what, data, expected_stream, args=()):
        stream_file = self.path("s.bin")
        p, out, err = self.trickle(data, [], ["--stream", stream_file, "--log",
                                              self.path("log"), *args])
        self.assertEqual(p.returncode, 0, (what, err))
        self.assertEqual(out, data, what)
        self.assertEqual(self.read("log"), data, what)
        self.assertEqual(self.read("s.bin"), expected_stream, what)

    def test_every_log_whole(self):
        # The stream is the filter's on the same bytes; colour escapes are
        # kept in the log and taken out of the filter's copy.
        for name, data in every_log():
            self.check_run(name, data, filtered(sgr_stripped(data)))

    def test_every_boundary_of_the_small_logs(self):
        # Each byte its own read: every offset is a boundary at once, for
        # the logs, coloured ones (escapes cut anywhere) and UTF-16 ones.
        for name, data in every_log():
            if len(data) > 4096:
                continue
            variants = [(name, data, filtered(sgr_stripped(data))),
                        (name + " coloured", coloured(data), filtered(sgr_stripped(data)))]
            if all(b < 0x80 and b not in (0, 0x1a) for b in data) and data:
                text = data.decode("ascii")
                variants.append((name + " UTF-16LE", text.encode("utf-16"), filtered(data)))
                variants.append((name + " UTF-16BE", b"\xfe\xff" + text.encode("utf-16-be"),
                                 filtered(data)))
            for what, log, expected in variants:
                p, out, err = self.trickle(log, range(1, len(log)),
                                           ["--stream", self.path("s.bin")])
                self.assertEqual(p.returncode, 0, (what, err))
                self.assertEqual(out, log, what)
                self.assertEqual(self.read("s.bin"), expected, what)

    def test_each_split_in_two(self):
        # One boundary alone, at every offset of a coloured log.
        data = coloured(b"A.ASM(1) : error E1: one\r\nB.ASM(2) : warning W2: two\r\n")
        expected = filtered(sgr_stripped(data))
        for at in range(1, len(data)):
            p, out, err = self.trickle(data, [at], ["--stream", self.path("s.bin")])
            self.assertEqual((p.returncode, out), (0, data), (at, err))
            self.assertEqual(self.read("s.bin"), expected, at)

    def test_a_line_shows_before_the_build_writes_more(self):
        # The first piece (a whole line, then part of one) must come out
        # while the build waits for the test to see it: trickle() fails
        # on output that is held back.
        data = b"first line\r\npart of a line"
        for bounds in ([12], [len(data) - 4]):
            p, out, err = self.trickle(data + b" ends\r\n", bounds)
            self.assertEqual((p.returncode, out), (0, data + b" ends\r\n"), err)

    def test_output_past_a_nul_or_ctrl_z_reaches_the_log(self):
        # The filter stops reading at a NUL or a Ctrl-Z; a build that goes on
        # writing is never cut off, and ends with its own status.
        for stop in (b"\0", b"\x1a"):
            head = b"A.ASM(1) : error E1: before\r\n" + stop
            tail = b"B.ASM(2) : error E2: after\r\n" * 40000
            source = self.write("out.bin", head + tail)
            r = run(["--stream", self.path("s.bin"), "--text", self.path("t.txt"), "--",
                     *sh_words(f"cat '{source}'; exit 4")])
            self.assertEqual(r.returncode, 4, r.stderr)
            self.assertEqual(r.stdout, head + tail)
            stream = filtered(head + tail)
            self.assertEqual(self.read("s.bin"), stream)
            self.assertEqual(self.read("t.txt"), dump(stream).stdout)
            if stop == b"\0":
                self.assertEqual(self.read("t.txt"), b"A.ASM:1:1: error E1: before\n")
                self.assertIn(b"the filter took no more of the build's output", r.stderr)


REPORT_FORMS = (("--text", "text"), ("--jsonl", "jsonl"), ("--sarif", "sarif"),
                ("--gitlab", "gitlab"), ("--junit", "junit"))


class reports(workdir):
    def test_each_report_is_the_dumps(self):
        tree = self.path("tree")
        os.makedirs(os.path.join(tree, "src"))
        open(os.path.join(tree, "src", "main.asm"), "w").close()
        option_sets = [
            [],
            ["--path-map", "C:\\PROJ\\=", "--source-root", tree],
            ["--encoding", "cp437", "--plain-level", "error"],
            ["--plain-level", "note", "--max-results", "1"],
        ]
        logs = [(n, d) for n, d in every_log() if not n.startswith("gen_log") or "churn" in n]
        for name, data in logs:
            stream = filtered(sgr_stripped(data))
            source = self.write("log", data)
            for options in option_sets:
                args = list(options)
                for flag, form in REPORT_FORMS:
                    args += [flag, self.path("report." + form)]
                r = run(args + ["--", "cat", source])
                self.assertEqual(r.returncode, 0, (name, options, r.stderr))
                for flag, form in REPORT_FORMS:
                    dump_options = [o for o in options if not (
                        "--max-results" in options and form not in ("sarif", "gitlab", "junit")
                        and o in ("--max-results", "1"))]
                    expected = dump(stream, "--format", form, *dump_options)
                    self.assertEqual(self.read("report." + form), expected.stdout,
                                     (name, options, form))

    def test_reports_appear_only_whole(self):
        # While the build runs, the earlier report stands and the new one is
        # written beside it; a run killed outright leaves the earlier one.
        fifo = self.path("go")
        os.mkfifo(fifo)
        go = os.open(fifo, os.O_RDWR)
        for flag, form in REPORT_FORMS:
            self.write("r." + form, b"earlier report\n")
        args = []
        for flag, form in REPORT_FORMS:
            args += [flag, self.path("r." + form)]
        build = sh_words(f"echo 'A.ASM(1) : error E1: x'; echo started; read x < '{fifo}'")
        for kill in (False, True):
            p = subprocess.Popen([RUN, *args, "--", *build], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=self.plain_env())
            read_until_has(p.stdout.fileno(), b"started\n")
            for flag, form in REPORT_FORMS:
                self.assertEqual(self.read("r." + form), b"earlier report\n")
            beside = [n for n in os.listdir(self.dir) if n.endswith(".tmp")]
            self.assertEqual(len(beside), len(REPORT_FORMS), beside)
            if kill:
                p.kill()
                p.wait(PATIENCE)
                for flag, form in REPORT_FORMS:
                    self.assertEqual(self.read("r." + form), b"earlier report\n")
            else:
                os.write(go, b"x\n")
                self.assertEqual(p.wait(PATIENCE), 0)
                self.assertEqual(self.read("r.text"), b"A.ASM:1:1: error E1: x\n")
                self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])
                for flag, form in REPORT_FORMS:
                    self.write("r." + form, b"earlier report\n")
            p.stdout.close()
            p.stderr.close()
        os.close(go)

    def test_a_report_that_cannot_be_written(self):
        # The build runs all the same and its log passes; then status 1 for a
        # build that succeeded (its own status otherwise), naming the file.
        missing = self.path("no-such-folder/r.sarif")
        for status in (0, 5):
            r = run(["--sarif", missing, "--text", self.path("ok.txt"), "--",
                     *sh_words(f"echo 'A.ASM(1) : error E1: x'; exit {status}")])
            self.assertEqual(r.returncode, 1 if status == 0 else status, r.stderr)
            self.assertEqual(r.stdout, b"A.ASM(1) : error E1: x\n")
            self.assertIn(b"cannot write " + missing.encode() + b": No such file or directory",
                          r.stderr)
            self.assertEqual(self.read("ok.txt"), b"A.ASM:1:1: error E1: x\n")
        # A log or stream file that cannot be written, likewise.
        for flag in ("--log", "--stream"):
            r = run([flag, self.dir, "--", "true"])
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(b"cannot write " + self.dir.encode(), r.stderr)


class statuses(workdir):
    def test_exit_statuses(self):
        error = "echo 'A.ASM(1) : error E1: x'"
        warning = "echo 'A.ASM(2) : warning W2: y'"
        cases = [  # (options, shell text, status)
            ([], "exit 0", 0),
            ([], "exit 7", 7),
            ([], "kill -TERM $$", 128 + signal.SIGTERM),
            ([], "kill -SEGV $$", 128 + signal.SIGSEGV),
            (["--fail-on", "error"], f"{error}; exit 0", 3),
            (["--fail-on", "error"], f"{error}; exit 2", 2),
            (["--fail-on", "error"], f"{warning}; exit 0", 0),
            (["--fail-on", "warning"], f"{warning}; exit 0", 3),
            (["--fail-on", "never"], f"{error}; exit 0", 0),
            (["--fail-on", "warning", "--plain-level", "note"],
             "echo '**Error** A.ASM(3) no word'; exit 0", 0),
            (["--fail-on", "warning", "--plain-level", "error"],
             "echo '**Error** A.ASM(3) no word'; exit 0", 3),
        ]
        for options, text, status in cases:
            r = run(options + ["--", *sh_words(text)])
            self.assertEqual(r.returncode, status, (options, text, r.stderr))

    def test_a_command_that_cannot_start(self):
        os.makedirs(self.path("folder"))
        plain = self.write("not-a-program", b"data\n")
        for command, reason in (("no-such-program-here", b"No such file or directory"),
                                (plain, b"Permission denied"),
                                (self.path("folder"), b"Permission denied")):
            r = run(["--sarif", self.path("r.sarif"), "--", command])
            self.assertEqual(r.returncode, 127, r.stderr)
            self.assertEqual(r.stderr, b"diagpipe-run: cannot run " + command.encode() + b": " +
                             reason + b"\n")
            self.assertFalse(os.path.exists(self.path("r.sarif")))
            self.assertEqual(sorted(os.listdir(self.dir)), ["folder", "not-a-program"])

    def test_no_shell_unless_asked(self):
        # Words reach the program as they are: no globbing, no expansion.
        r = run(["--", "printf", "%s|", "*", "$HOME", "a b", "--log"])
        self.assertEqual((r.returncode, r.stdout), (0, b"*|$HOME|a b|--log|"), r.stderr)
        # The first word that is no option begins the command, -- or not.
        r = run(["printf", "--sarif"])
        self.assertEqual((r.returncode, r.stdout), (0, b"--sarif"), r.stderr)

    def test_refusals(self):
        cases = [
            ([], b"no command given"),
            (["--sarif"], b"--sarif needs a value"),
            (["--sarif=", "true"], b"--sarif: the value is empty"),
            (["--fromat", "x", "true"], b"unknown option '--fromat'"),
            (["--fail-on", "errors", "true"], b"--fail-on: 'errors' is not one of"),
            (["--plain-level", "info", "true"], b"--plain-level: 'info' is not one of"),
            (["--max-results", "0", "--sarif", "a", "true"], b"--max-results: '0' is not"),
            (["--max-results", "5", "--text", "a", "true"], b"--max-results is for --sarif"),
            (["--junit", "a", "--gitlab", "a", "true"], b"'a' is named for two outputs"),
            (["--annotations", "1001", "true"], b"--annotations: '1001' is not"),
            (["--max-results", "1" * 19, "--sarif", "a", "true"], b"--max-results: '111"),
            (["--annotations", "-1", "true"], b"--annotations: '-1' is not"),
            (["--text", "a", "--sarif", "a", "true"], b"'a' is named for two outputs"),
            (["--log", "a", "--stream", "a", "true"], b"'a' is named for two outputs"),
            # Found apart as well as side by side.
            (["--sarif", "a", "--text", "b", "--log", "a", "true"],
             b"'a' is named for two outputs"),
            (["--path-map", "=x", "true"], b"--path-map: '=x' is not FROM=TO"),
            (["--github=yes", "true"], b"--github takes no value"),
            (["--encoding", "no-such-code-page", "true"], b"no-such-code-page"),
        ]
        for args, said in cases:
            r = run(args, cwd=self.dir)
            self.assertEqual(r.returncode, 1, (args, r.stderr))
            self.assertIn(said, r.stderr, args)
            self.assertTrue(r.stderr.startswith(b"diagpipe-run: "), r.stderr)
            self.assertEqual(r.stdout, b"", args)
            self.assertEqual(os.listdir(self.dir), [], args)
        help_text = run(["--help"])
        self.assertEqual(help_text.returncode, 0)
        self.assertIn(b"--annotations N", help_text.stdout)
        self.assertRegex(run(["--version"]).stdout, rb"^diagpipe-run \d+\.\d+\.\d+\n$")

    def test_refusals_word_for_word(self):
        # The dump's scanner: a misspelt option is offered the nearest one
        # (fewer than four edits away), and a count past 18 digits is too
        # large, not "no number".
        cases = [
            (["--sarfi", "a", "true"], "unknown option '--sarfi'; did you mean '--sarif'?"),
            (["--anotations=3", "true"], "unknown option '--anotations'; did you mean "
             "'--annotations'?"),
            (["--no-gihub", "true"], "unknown option '--no-gihub'; did you mean "
             "'--no-github'?"),
            (["--fail_on", "error", "true"], "unknown option '--fail_on'; did you mean "
             "'--fail-on'?"),
            (["--qqqqqqqq", "true"], "unknown option '--qqqqqqqq' (see --help)"),
            (["-x", "true"], "unknown option '-x' (see --help)"),
            (["--summary=1", "true"], "--summary takes no value (see --help)"),
            (["--max-results", "1" * 19, "--sarif", "a", "true"], "--max-results: '" + "1" * 19 +
             "' is too large; the largest is 999999999999999999 (see --help)"),
            (["--max-results", "0", "--sarif", "a", "true"], "--max-results: '0' is not a whole "
             "number from 1 on (see --help)"),
            (["--annotations", "1" * 19, "true"], "--annotations: '" + "1" * 19 + "' is not a "
             "whole number from 0 to 1000 (see --help)"),
            (["--fail-on", "errors", "true"], "--fail-on: 'errors' is not one of error, warning, "
             "never, new-error, new-warning (see --help)"),
        ]
        for args, said in cases:
            r = run(args, cwd=self.dir)
            self.assertEqual((r.returncode, r.stdout), (1, b""), args)
            self.assertEqual(r.stderr.decode(), "diagpipe-run: " + said + "\n", args)
            self.assertEqual(os.listdir(self.dir), [], args)

    def test_files_counted_up_to_a_bound(self):
        # Distinct names are counted up to 16384; past that, "more than".
        for count, said in ((16384, b"in 16384 files"), (16385, b"in more than 16384 files")):
            data = "".join(f"F{i}.ASM(1) : warning W1: x\r\n" for i in range(count)).encode()
            source = self.write("log", data)
            r = run(["--summary", "--", "cat", source])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(said + b"\n", r.stderr)

    def test_summary_line(self):
        r = run(["--summary", "--", *sh_words(
            "echo 'A.ASM(1) : error E1: x'; echo 'B.ASM(2) : warning W2: y'; "
            "echo 'B.ASM(3) : warning W3: z'")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"diagpipe-run: 1 error, 2 warnings, 0 other messages "
                         b"in 2 files\n")


    def test_summary_counts_files_up_to_its_bound(self):
        # Names are counted up to 16384; past that the line says "more
        # than", but not for a name already counted.
        cases = ((16384, "", b"in 16384 files"),
                 (16384, "f0.asm(2) : warning W2: again", b"in 16384 files"),
                 (16385, "", b"in more than 16384 files"))
        for files, last, said in cases:
            with self.subTest(files=files, last=last):
                r = run(["--summary", "--", *sh_words(
                    f"awk 'BEGIN {{ for (i = 0; i < {files}; i++) "
                    f"printf \"f%d.asm(1) : warning W1: x\\n\", i }}'; echo '{last}'")])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stderr.endswith(said + b"\n"), r.stderr)


class signals(workdir):
    def test_signals_reach_the_build_and_cut_the_reports(self):
        # The build's group gets the signal; a build that handles it ends
        # as it likes, and one that does not dies of it.  The reports hold
        # what came before and say the run was cut short.
        # "started" comes after the trap is set, or the signal could
        # arrive before the build handles it.
        handled = ("echo 'A.ASM(1) : error E1: before'; "
                   "trap \"echo 'B.ASM(2) : warning W2: on the way out'; exit 9\" {sig}; "
                   "echo started; while :; do sleep 0.05; done")
        unhandled = ("echo 'A.ASM(1) : error E1: before'; echo started; "
                     "while :; do sleep 0.05; done")
        # SIGINT also as a terminal's Ctrl-C sends it: to diagpipe-run's
        # whole process group, the filter's too were it in there.
        for sig, group in ((signal.SIGINT, False), (signal.SIGTERM, False),
                           (signal.SIGHUP, False), (signal.SIGINT, True)):
            for text, status in ((handled.format(sig=sig.name[3:]), 9),
                                 (unhandled, 128 + sig)):
                args = []
                for flag, form in REPORT_FORMS:
                    args += [flag, self.path("r." + form)]
                # The signals as a terminal's job has them, even when this
                # test runs in the background (where a shell ignores SIGINT,
                # and diagpipe-run leaves an ignored signal ignored).
                p = subprocess.Popen([RUN, *args, "--", *sh_words(text)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.plain_env(), start_new_session=group,
                                     preexec_fn=default_signals)
                read_until_has(p.stdout.fileno(), b"started\n")
                if group:
                    os.killpg(p.pid, sig)
                else:
                    p.send_signal(sig)
                p.wait(PATIENCE)
                err = p.stderr.read()
                self.assertEqual(p.returncode, status, (sig, text, err))
                p.stdout.close()
                p.stderr.close()
                self.assertIn(b"the run was cut short by signal %d" % sig, err)
                self.assertNotIn(b"bad stream", err)
                sarif = json.loads(self.read("r.sarif"))
                run0 = sarif["runs"][0]
                self.assertFalse(run0["invocations"][0]["executionSuccessful"])
                notes = run0["invocations"][0]["toolExecutionNotifications"]
                self.assertIn("cut short", notes[0]["message"]["text"])
                texts = [r["message"]["text"] for r in run0["results"]]
                self.assertEqual(texts[0], "error E1: before")
                if status == 9:
                    self.assertEqual(texts, ["error E1: before", "warning W2: on the way out"])
                self.assertEqual(json.loads(self.read("r.gitlab"))[0]["description"],
                                 "error E1: before")
                junit = self.read("r.junit").decode()
                self.assertIn("error E1: before", junit)
                self.assertIn("cut short", junit)

    def test_the_build_group_goes_when_the_run_is_killed(self):
        # diagpipe-run killed outright: what the build started dies too.
        marker = self.path("alive")
        p = subprocess.Popen([RUN, "--", *sh_words(
            f"(sleep 2; while :; do date > '{marker}'; sleep 0.1; done) & echo started; wait")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.plain_env())
        read_until_has(p.stdout.fileno(), b"started\n")
        p.kill()
        p.wait(PATIENCE)
        p.stdout.close()
        time.sleep(3)  # past when the child would begin to write
        self.assertFalse(os.path.exists(marker))


def parse_command(line):
    """A workflow command as the Actions toolkit writes and the runner reads
    it: ::name key=value,...::data, with data escaping %, CR and LF and
    properties also : and ,."""
    m = re.fullmatch(r"::([a-z-]+)(?: ([^:]*))?::(.*)", line)
    if m is None:
        return None

    def unescape(s, prop):
        s = s.replace("%0D", "\r").replace("%0A", "\n")
        if prop:
            s = s.replace("%3A", ":").replace("%2C", ",")
        return s.replace("%25", "%")

    props = {}
    if m.group(2):
        for pair in m.group(2).split(","):
            key, _, value = pair.partition("=")
            props[key] = unescape(value, True)
    return m.group(1), props, unescape(m.group(3), False)


def render_markdown(text):
    """GitHub's own flavour of Markdown, with its table extension."""
    return subprocess.run(["cmark-gfm", "-e", "table", "-e", "autolink", "-e", "strikethrough"],
                          input=text.encode(), capture_output=True, check=True).stdout.decode()


class github(workdir):
    @staticmethod
    def many_messages(errors, warnings):
        lines = []
        for i in range(max(errors, warnings)):
            if i < warnings:
                lines.append(f"W{i % 3}.ASM({i + 1}) : warning W{i}: warning number {i}")
            if i < errors:
                lines.append(f"E{i % 4}.ASM({i + 1}) : error E{i}: error number {i}")
        return ("\r\n".join(lines) + "\r\n").encode()

    @staticmethod
    def plain_messages(count):
        """Severity-prefix lines, whose texts have no severity word."""
        return "".join(f"**Error** N.ASM({i + 1}) plain number {i}\r\n"
                       for i in range(count)).encode()

    def test_annotations_errors_first_and_a_notice_of_the_rest(self):
        cases = [  # log, --annotations, plain level
            (self.many_messages(300, 200), None, "warning"),
            (self.many_messages(3, 4), None, "warning"),
            # Kinds left out in different numbers: each counted on its own.
            (self.many_messages(12, 3), None, "warning"),
            (self.many_messages(2, 14), None, "warning"),
            (self.many_messages(0, 0), None, "warning"),
            (self.many_messages(5, 5), "2", "warning"),
            (self.many_messages(5, 5), "0", "warning"),
            (self.plain_messages(12), None, "note"),
            (self.plain_messages(10), None, "note"),
            (self.plain_messages(10), None, "error"),
            (self.plain_messages(3), "2", "note"),
            (self.plain_messages(3), "1", "note"),
            # Severity-prefix texts that begin with a severity word are
            # errors among the notes: one note fewer, for the notice.
            (self.plain_messages(10) + self.plain_messages(12).replace(b"plain", b"error"),
             None, "note"),
            # All errors shown and as many notes as a step takes: no notice,
            # and no note given up for one.
            (self.plain_messages(10) + self.plain_messages(3).replace(b"plain", b"error"),
             None, "note"),
        ]
        for data, cap, plain in cases:
            source = self.write("log", data)
            args = ["--plain-level", plain, "--jsonl", self.path("all.jsonl")]
            if cap is not None:
                args += ["--annotations", cap]
            r = run(args + ["--", "cat", source], env={"GITHUB_ACTIONS": "true"})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith(data))
            commands = [parse_command(line) for line in
                        r.stdout[len(data):].decode().splitlines()]
            self.assertNotIn(None, commands)
            every = [json.loads(line) for line in self.read("all.jsonl").splitlines()]
            per = 10 if cap is None else int(cap)
            by_kind = {"error": [], "warning": [], "notice": []}
            for m in every:
                word = ("error" if m["message"].startswith("error") else "warning"
                        if m["message"].startswith("warning") else plain)
                by_kind["notice" if word == "note" else word].append(m)
            want = []
            for word in ("error", "warning", "notice"):
                want += [(word, m) for m in by_kind[word][:per]]
            left = len(every) - len(want)
            if left > 0 and len(by_kind["notice"]) >= per > 0:
                want.pop()  # the notice of the rest takes the last note's place
                left += 1
            shown = commands[:len(want)]
            self.assertEqual(shown, [(w, {"file": m["file"], "line": str(m["line"]),
                                          "col": str(m["column"])}, m["message"])
                                     for w, m in want], (cap, plain))
            rest = commands[len(want):]
            if left == 0:
                self.assertEqual(rest, [])
                continue
            self.assertEqual(len(rest), 1, rest)
            self.assertEqual(rest[0][0], "notice")
            self.assertIn(f"{left} message{'s are' if left > 1 else ' is'} not shown as "
                          "annotations", rest[0][2])
            self.assertIn(f"all {len(every)} are in " + self.path("all.jsonl"), rest[0][2])
            kinds = ", ".join(f"{n} {word}{'' if n == 1 else 's'}" for n, word in
                              ((len(by_kind[k]) - sum(1 for w, _ in want if w == k), word)
                               for k, word in (("error", "error"), ("warning", "warning"),
                                               ("notice", "note"))))
            self.assertIn(f"({kinds})", rest[0][2])
            # Within a step's limit of each kind, the notice included.
            for word in ("error", "warning", "notice"):
                self.assertLessEqual(sum(1 for c in commands if c[0] == word), max(per, 1))

    def test_escapes_survive_the_round_trip(self):
        # Names and texts with %, :, , and control characters; a name
        # mapped onto one with a comma and a colon.
        with open(os.path.join(ROOT, "tests", "odd-names.txt"), "rb") as f:
            data = f.read()
        source = self.write("odd.txt", data)
        r = run(["--github", "--path-map", "ctl.asm=we,ird:name%0A.asm", "--jsonl",
                 self.path("all.jsonl"), "--annotations", "100", "--", "cat", source])
        self.assertEqual(r.returncode, 0, r.stderr)
        commands = [parse_command(line) for line in
                    r.stdout[len(data):].decode("utf-8").splitlines()]
        every = [json.loads(line) for line in self.read("all.jsonl").splitlines()]
        got = {(c[1].get("file"), c[1].get("line"), c[2]) for c in commands}
        for m in every:
            text = m["message"].encode("utf-8", "surrogateescape").decode("utf-8", "replace")
            self.assertIn((m.get("file"), str(m["line"]) if "file" in m else None, text), got)

    def test_step_summary(self):
        with open(os.path.join(ROOT, "tests", "odd-names.txt"), "rb") as f:
            data = self.many_messages(120, 80) + f.read()
        source = self.write("log", data)
        summary = self.write("summary.md", b"# Earlier step text\n")
        r = run(["--sarif", self.path("r.sarif"), "--jsonl", self.path("all.jsonl"), "--",
                 "cat", source], env={"GITHUB_ACTIONS": "true", "GITHUB_STEP_SUMMARY": summary})
        every = [json.loads(line) for line in self.read("all.jsonl").splitlines()]
        errors = sum(1 for m in every if m["message"].startswith(("error", "fatal")))
        warnings = len(every) - errors
        per_file = {}
        for m in every:
            per_file[m.get("file", "")] = per_file.get(m.get("file", ""), 0) + 1
        self.assertEqual(r.returncode, 0, r.stderr)
        md = self.read("summary.md").decode("utf-8")
        self.assertTrue(md.startswith("# Earlier step text\n\n### diagpipe-run: the build "
                                      "succeeded\n"), md[:200])
        html = render_markdown(md)
        tables = re.findall(r"<table>.*?</table>", html, re.S)
        self.assertEqual(len(tables), 3, html)
        counts = re.findall(r"<td[^>]*>(.*?)</td>", tables[0])
        self.assertEqual(counts, [str(errors), str(warnings), "0", str(len(per_file))])
        files = re.findall(r"<tr>\s*<td>(.*?)</td>" + r"\s*<td[^>]*>(\d+)</td>" * 3, tables[1])
        self.assertEqual(files[0][:2], ("E0.ASM", str(per_file["E0.ASM"])))
        self.assertEqual(len(files), 10)
        # Each file's counts by kind; this log has no other messages.
        kinds = {}
        for m in every:
            kinds.setdefault(m.get("file", ""), [0, 0])[
                0 if m["message"].startswith(("error", "fatal")) else 1] += 1
        plain = [row for row in files if row[0] in kinds]
        self.assertGreaterEqual(len(plain), 7, files)
        for name, e, w, o in plain:
            self.assertEqual((int(e), int(w), int(o)), (*kinds[name], 0), name)
        rows = re.findall(r"<tr>\s*<td>(.*?)</td>\s*<td>(.*?)</td>\s*<td>(.*?)</td>",
                          tables[2], re.S)
        self.assertEqual(len(rows), 50)
        self.assertEqual(rows[0], ("error", "E0.ASM:1", "error E0: error number 0"))
        self.assertTrue(all(row[0] == "error" for row in rows))
        # Nothing a message holds becomes markup: every cell is text.
        for row in rows:
            for cell in row:
                self.assertNotRegex(cell, r"<(?!/?(td|tr))[a-z]", cell)
        self.assertIn(f"{len(every) - 50} messages are not in this table.", html)
        self.assertIn("r.sarif", html)

    def test_step_summary_of_hostile_texts(self):
        # Texts that are markup, HTML and table syntax stay one cell each.
        texts = ["error E1: a | b || c", "error E2: <script>alert(1)</script>",
                 "error E3: **bold** _em_ `code` [link](http://x) ![i](y)",
                 "error E4: &amp; &lt; \\| trailing backslash \\",
                 "error E5: # heading - list > quote", "error E6: ~~gone~~ www.example.com"]
        data = "".join(f"A.ASM({i + 1}) : {t}\r\n" for i, t in enumerate(texts)).encode()
        source = self.write("log", data)
        summary = self.path("summary.md")
        r = run(["--github", "--", "cat", source], env={"GITHUB_STEP_SUMMARY": summary})
        self.assertEqual(r.returncode, 0, r.stderr)
        html = render_markdown(self.read("summary.md").decode())
        rows = re.findall(r"<tr>\s*<td>(.*?)</td>\s*<td>(.*?)</td>\s*<td>(.*?)</td>", html, re.S)
        import html as html_module
        self.assertEqual([html_module.unescape(r[2]) for r in rows], texts)

    def test_step_summary_edges(self):
        # Warnings alone; a first message without a file; control
        # characters in a text, and the cell going on after them.
        cases = [
            (b"A.ASM(1) : warning W1: only a warning\r\n",
             [("warning", "A.ASM:1", "warning W1: only a warning")]),
            (b"(3) : error E1: no file\r\nB.ASM(4) : error E2: bell\x07 and after\r\n",
             [("error", "", "error E1: no file"),
              ("error", "B.ASM:4", "error E2: bell\ufffd and after")]),
        ]
        for data, rows in cases:
            source = self.write("log", data)
            summary = self.write("summary.md", b"")
            r = run(["--github", "--", "cat", source], env={"GITHUB_STEP_SUMMARY": summary})
            self.assertEqual(r.returncode, 0, r.stderr)
            html = render_markdown(self.read("summary.md").decode())
            messages = html[html.index("<th>Severity</th>"):]
            got = re.findall(r"<tr>\s*<td>(.*?)</td>\s*<td>(.*?)</td>\s*<td>(.*?)</td>",
                             messages, re.S)
            self.assertEqual(got, rows, html)

    def test_a_summary_with_standard_input_closed(self):
        # The summary file is then opened as descriptor 0, which is no
        # failure to open it.
        source = self.write("log", b"A.ASM(1) : error E1: x\r\n")
        summary = self.write("summary.md", b"")
        env = {k: v for k, v in os.environ.items() if k != "GITHUB_ACTIONS"}
        env["GITHUB_STEP_SUMMARY"] = summary
        r = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh", RUN, "--github", "--", "cat", source],
                           capture_output=True, env=env, timeout=PATIENCE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("| error | A\\.ASM:1 | error E1\\: x |", self.read("summary.md").decode())

    def test_a_log_with_standard_input_closed(self):
        # The log file is then opened as descriptor 0, and written all the
        # same.
        source = self.write("log", b"A.ASM(1) : error E1: x\r\n")
        log = self.path("kept.log")
        r = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh", RUN, "--no-github", "--log", log,
                            "--", "cat", source], capture_output=True, timeout=PATIENCE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("kept.log"), b"A.ASM(1) : error E1: x\r\n")

    def test_a_summary_that_cannot_be_written(self):
        r = run(["--github", "--", "echo", "A.ASM(1) : error E1: x"],
                env={"GITHUB_STEP_SUMMARY": "/dev/full"})
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"cannot write GITHUB_STEP_SUMMARY /dev/full: No space left on device",
                      r.stderr)

    def test_step_summary_stays_within_the_limit(self):
        # A step summary already near GitHub's limit: what is appended
        # keeps the whole under 1 MiB, dropping rows and saying so.
        long_name = "D" * 70
        data = "".join(f"{long_name}{i % 60}.ASM({i + 1}) : error E{i}: " + "x" * 90 + "\r\n"
                       for i in range(500)).encode()
        source = self.write("log", data)
        for before in (0, (1 << 20) - 6000, (1 << 20) - 100):
            summary = self.write("summary.md", b"p" * before)
            r = run(["--github", "--", "cat", source], env={"GITHUB_STEP_SUMMARY": summary})
            size = os.path.getsize(summary)
            self.assertLessEqual(size, 1 << 20, before)
            if before == (1 << 20) - 100:
                self.assertEqual(size, before)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"no room left", r.stderr)
            else:
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertGreater(size, before)
                if before:
                    self.assertIn(b"cut to fit", self.read("summary.md")[before:])

    def test_github_is_off_without_the_variable(self):
        for env, args, on in (({}, [], False), ({"GITHUB_ACTIONS": "false"}, [], False),
                              ({"GITHUB_ACTIONS": "true"}, ["--no-github"], False),
                              ({}, ["--github"], True)):
            r = run(args + ["--", "echo", "A.ASM(1) : error E1: x"], env=env)
            self.assertEqual(r.stdout.endswith(b"::error file=A.ASM,line=1,col=1::error E1: x\n"),
                             on, (env, args))


class memory(workdir):
    def test_memory_stays_flat(self):
        # Peak memory for 256 MiB of output against 1 MiB: the log passes
        # through and the reports are written as they go.
        if os.environ.get("DIAGPIPE_SANITIZED") or not os.path.exists("/usr/bin/time"):
            self.skipTest("sanitizers keep freed memory; or no /usr/bin/time")
        peaks = []
        for mib in (1, 256):
            r = subprocess.run(["/usr/bin/time", "-f", "%M", RUN, "--sarif",
                                self.path("r.sarif"), "--text", self.path("r.txt"), "--",
                                *sh_words(f"yes 'A.ASM(1) : warning W1: again and again' | "
                                          f"head -c {mib << 20}")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=self.plain_env(), timeout=PATIENCE * 5)
            self.assertEqual(r.returncode, 0, r.stderr)
            peaks.append(int(r.stderr.split()[-1]))
        self.assertLess(peaks[1], peaks[0] + 8192, peaks)


def trickle_main(source, fifo, ends):
    """The build of workdir.trickle: writes source in pieces, waiting for a
    byte on fifo after each but the last."""
    with open(source, "rb") as f:
        data = f.read()
    go = os.open(fifo, os.O_RDONLY)
    out = sys.stdout.buffer
    start = 0
    for i, end in enumerate(ends):
        out.write(data[start:end])
        out.flush()
        start = end
        if i + 1 < len(ends) and os.read(go, 1) != b"x":
            sys.exit(2)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--trickle":
        trickle_main(sys.argv[2], sys.argv[3], [int(e) for e in sys.argv[4:]])
        sys.exit(0)
    DIAGPIPE, DUMP, RUN = (os.path.abspath(p) for p in sys.argv[1:4])
    rest = sys.argv[4:]
    if rest and not rest[0].startswith("-"):
        GEN_LOG = os.path.abspath(rest.pop(0))
    unittest.main(argv=sys.argv[:1] + rest, verbosity=1)
