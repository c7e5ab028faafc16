#!/usr/bin/env python3
"""diagpipe-run held to its README section and man page, as a user who has
read only those meets it: every option changes what comes out (and the
later of two wins), every documented status, the log and the stream that
are the build's, reports renamed into place, GitHub's annotations and step
summary, signals that reach the build, and the printed examples run as
printed.  Usage: run_contract_test.py DIAGPIPE DIAGPIPE-DUMP DIAGPIPE-RUN"""
import html.parser
import json
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

DIAGPIPE = DUMP = RUN = ""
HERE = os.path.dirname(os.path.abspath(__file__))
# Bounds are for hangs only: a loaded 2-core machine must never reach them.
TIMEOUT = 300
PY = sys.executable

# A build's output: location-first lines on both of its streams, a banner
# and a partial last line, in the order they are written.
BUILD = [
    (1, b"Assembling: C:\\PROJ\\SRC\\MAIN.ASM\n"),
    (1, b"C:\\PROJ\\SRC\\MAIN.ASM(12) : error E100: undefined symbol : FOO\n"),
    (2, b"C:\\PROJ\\SRC\\MAIN.ASM(30): Warning W200: extra characters at end of line\n"),
    (1, b"io.asm(7) : error E105: operand size mismatch (expected 16-bit, got 8-bit)\n"),
    (2, b"io.asm(44) : warning W201: jump out of range caf\xe9\n"),
    (1, b"C:\\PROJ\\SRC\\MAIN.ASM(88) : Error E102: missing END directive\n"),
    (2, b"    3 Errors"),
]
# Severity-prefix lines: texts with and without a severity word, so that
# the plain level decides the rest.
PLAIN = [
    (1, b"**Error** A.ASM(3) error E1: first error\n"),
    (2, b"*Warning* A.ASM(4) plain text one\n"),
    (1, b"*Warning* B.ASM(5) warning W2: a warning\n"),
    (2, b"**Error** B.ASM(6) plain text two\n"),
]
# Texts without a severity word alone: the plain level is all there is.
PLAIN_ONLY = [(1, b"**Error** A.ASM(3) plain text one\n"),
              (2, b"*Warning* B.ASM(4) plain text two\n")]
WARNINGS_ONLY = [(1, b"w.asm(1) : warning W1: only a warning\n")]


PAUSE = (0, b"")


def joined(pieces):
    return b"".join(data for _, data in pieces)


def default_signals():
    """The build under test sees the dispositions a shell gives, whatever
    the test runner ignores; no core files from the builds killed."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY")}
    env.update(extra)
    return env


def filter_stream(data):
    return subprocess.run([DIAGPIPE], input=data, capture_output=True, check=True,
                          timeout=TIMEOUT).stdout


def dump(stream, args, cwd=None):
    return subprocess.run([DUMP] + args, input=stream, capture_output=True, cwd=cwd,
                          timeout=TIMEOUT)


def github_lines(text):
    return [line for line in text.split(b"\n") if line.startswith(b"::")]


def after_name(line):
    """A line of counts without the name of the program that wrote it."""
    return line.split(b": ", 1)[1]


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="run-contract-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data, mode=0o644):
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(full, mode)
        return full

    def build(self, pieces, status=0, name="build.py", marker=None):
        """A build that writes each (fd, bytes) piece whole, in order, and
        exits with status; it leaves a marker file when one is named, and
        exits 99 should any write fail (a broken pipe among them)."""
        lines = ["#!" + PY, "import os, sys",
                 "def w(fd, b):",
                 "    try:",
                 "        while b:",
                 "            b = b[os.write(fd, b):]",
                 "    except OSError:",
                 "        sys.exit(99)"]
        if marker:
            lines.append("open(%r, 'w').close()" % marker)
        # Descriptor 0 stands for a pause, so that the pieces around it
        # most likely arrive in reads of their own.
        lines.append("import time")
        lines += ["w(%d, %r)" % (fd, data) if fd else "time.sleep(0.2)" for fd, data in pieces]
        lines.append("sys.exit(%d)" % status)
        return self.write(name, "\n".join(lines) + "\n", 0o755)

    def run_it(self, args, env=None, stdin=subprocess.DEVNULL, merge=False, stdout=None):
        return subprocess.run([RUN] + args, cwd=self.dir, env=env or environment(), stdin=stdin,
                              stdout=stdout or subprocess.PIPE,
                              stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                              timeout=TIMEOUT, preexec_fn=default_signals)

    def wait_for(self, name):
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.path(name)):
            self.assertLess(time.monotonic(), deadline, "no %s from the build" % name)
            time.sleep(0.05)

    def start(self, args, env=None):
        proc = subprocess.Popen([RUN] + args, cwd=self.dir, env=env or environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=default_signals)
        self.assertGreater(proc.pid, 1)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        for pipe in (proc.stdout, proc.stderr):
            pipe.close()
        proc.wait(timeout=TIMEOUT)

    @staticmethod
    def alive(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False


class Run(Base):
    # The log and the stream

    def test_log_is_the_builds_output_in_order_with_its_partial_line(self):
        self.build(BUILD)
        self.write("build.log", b"x" * 20000)  # emptied first
        result = self.run_it(["--log", "build.log", "--stream", "s.bin", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, joined(BUILD))
        self.assertEqual(self.read("build.log"), joined(BUILD))
        self.assertEqual(result.stderr, b"")
        # The stream is what the pipeline the README names writes.
        piped = subprocess.run(["sh", "-c", './build.py 2>&1 | "$0"', DIAGPIPE], cwd=self.dir,
                               capture_output=True, timeout=TIMEOUT).stdout
        self.assertEqual(self.read("s.bin"), piped)
        self.assertEqual(piped, filter_stream(joined(BUILD)))

    def test_the_build_reads_an_empty_input_and_leaves_the_callers(self):
        # The caller's input is a pipe that stays open: a build that had it
        # would read the caller's line and then wait for more, for ever.
        read_end, write_end = os.pipe()
        os.write(write_end, b"the caller's line\n")
        try:
            script = '"$0" -- sh -c "echo build:; cat; echo end"; cat'
            proc = subprocess.Popen(["sh", "-c", script, RUN], cwd=self.dir, env=environment(),
                                    stdin=read_end, stdout=subprocess.PIPE,
                                    preexec_fn=default_signals)
            os.close(read_end)
            deadline = time.monotonic() + TIMEOUT
            out = b""
            while not out.endswith(b"end\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([proc.stdout], [], [], 1)
                if ready:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    out += chunk
            self.assertEqual(out, b"build:\nend\n")
        finally:
            os.close(write_end)
        rest = proc.communicate(timeout=TIMEOUT)[0]
        self.assertEqual(rest, b"the caller's line\n")

    def test_a_partial_line_passes_before_the_build_ends_it(self):
        self.write("build.sh", "#!/bin/sh\nprintf 'partial '\n"
                   "while [ ! -e go ]; do sleep 0.05; done\necho rest\n", 0o755)
        proc = self.start(["--log", "l", "--", "./build.sh"])
        seen, deadline = b"", time.monotonic() + TIMEOUT
        while b"partial " not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if ready:
                seen += os.read(proc.stdout.fileno(), 4096)
        self.assertEqual(seen, b"partial ")
        # The log file as it comes too.
        while self.read("l") != b"partial " and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.read("l"), b"partial ")
        self.write("go", b"")
        out, _ = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(seen + out, b"partial rest\n")
        self.assertEqual(self.read("l"), b"partial rest\n")
        self.assertEqual(proc.returncode, 0)

    def test_colour_escapes_stay_in_the_log_and_are_recognised(self):
        coloured = [(1, b"\x1b[1mmain.asm(3) : \x1b[0;31merror\x1b[0m E1: coloured\n"),
                    (2, b"\x1b[01;35mwarn.asm(4) : warning W2: bold\x1b[m\n")]
        plain = b"main.asm(3) : error E1: coloured\nwarn.asm(4) : warning W2: bold\n"
        self.build(coloured)
        result = self.run_it(["--log", "l", "--stream", "s.bin", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, joined(coloured))
        self.assertEqual(self.read("l"), joined(coloured))
        self.assertEqual(self.read("s.bin"), filter_stream(plain))
        self.assertEqual(dump(self.read("s.bin"), []).stdout,
                         b"main.asm:3:1: error E1: coloured\nwarn.asm:4:1: warning W2: bold\n")

    def test_only_colour_and_style_escapes_leave_the_filters_copy(self):
        # An SGR split between two reads, one of 256 colours, and escapes
        # that are no SGR (erase to the line's end, as gcc writes it; a
        # lone ESC): those stay in what the filter reads.
        pieces = [(1, b"\x1b[38;5;196ma.asm(1) : \x1b[0;3"), PAUSE,
                  (1, b"1merror\x1b[m E1: split\n"),
                  (2, b"\x1b[Kb.asm(2) : error E2: erased\n"),
                  (1, b"c.asm(3) : error E3: lone \x1b escape\x1b[1m\n")]
        self.build(pieces)
        result = self.run_it(["--stream", "s.bin", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, joined(pieces))
        without = re.sub(rb"\x1b\[[0-9;]*m", b"", joined(pieces))
        self.assertEqual(self.read("s.bin"), filter_stream(without))
        self.assertIn(b"a.asm:1:1: error E1: split\n", dump(self.read("s.bin"), []).stdout)

    def test_utf16_output_is_read_as_utf8_and_logged_as_written(self):
        text = "Building\r\nmain.asm(3) : error E1: wide caf\u00e9\r\n"
        expected = "main.asm:3:1: error E1: wide caf\u00e9\n".encode()
        for name, data in (("little-endian with a mark", b"\xff\xfe" + text.encode("utf-16-le")),
                           ("big-endian with a mark", b"\xfe\xff" + text.encode("utf-16-be")),
                           ("little-endian, no mark", text.encode("utf-16-le"))):
            # Whole, and split at odd bytes: a character's halves apart.
            for cut in (None, 7, 21):
                with self.subTest(name, cut=cut):
                    pieces = [(1, data)] if cut is None else [(1, data[:cut]), PAUSE,
                                                              (1, data[cut:])]
                    self.build(pieces)
                    result = self.run_it(["--stream", "s.bin", "--", "./build.py"])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, data)
                    self.assertEqual(dump(self.read("s.bin"), []).stdout, expected)

    def test_an_end_of_input_for_the_filter_does_not_harm_the_build(self):
        # Far more output behind the stop than any pipe holds: a build
        # whose pipe were left undrained would block, a closed one would
        # fail its writes (status 99) or be killed.
        tail = b"b.asm(2) : error E2: after the stop\n" * 120000
        for name, stop in (("NUL", b"\0"), ("Ctrl-Z", b"\x1a")):
            with self.subTest(name):
                pieces = [(1, b"a.asm(1) : error E1: before the stop\n"), (2, stop), (1, tail),
                          (2, b"done\n")]
                self.build(pieces, status=7)
                result = self.run_it(["--log", "l", "--stream", "s.bin", "--jsonl", "j",
                                      "--", "./build.py"])
                self.assertEqual(result.returncode, 7, result.stderr[-2000:])
                self.assertEqual(self.read("l"), joined(pieces))
                self.assertTrue(result.stdout == joined(pieces))
                self.assertEqual(self.read("s.bin"), filter_stream(joined(pieces)))
                self.assertEqual(self.read("j"),
                                 dump(self.read("s.bin"), ["--format", "jsonl"]).stdout)

    def test_the_build_inherits_no_descriptors_and_no_ignored_signals(self):
        # Against the same build started directly, with the dispositions a
        # shell gives.
        probe = self.write("probe.py", "#!%s\nimport os\n"
                           "print(sorted(int(fd) for fd in os.listdir('/proc/self/fd')))\n"
                           "print([l for l in open('/proc/self/status')\n"
                           "       if l[:6] in ('SigIgn', 'SigBlk')])\n"
                           % PY, 0o755)
        direct = subprocess.run([probe], stdin=subprocess.DEVNULL, capture_output=True,
                                preexec_fn=default_signals, timeout=TIMEOUT).stdout
        result = self.run_it(["--", probe])
        self.assertEqual(result.stdout, direct)

    # Reports

    def reports_against_the_dump(self, pieces, options, source_root=False):
        """Runs the build with every report and the given options; each
        report must be what the dump writes from the stream with them."""
        self.build(pieces)
        forms = ("text", "jsonl", "sarif", "gitlab", "junit")
        args = ["--stream", "s.bin"] + options
        for form in forms:
            args += ["--" + form, "report." + form]
        result = self.run_it(args + ["--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        stream = self.read("s.bin")
        self.assertEqual(stream, filter_stream(joined(pieces)))
        reports = {}
        for form in forms:
            dump_options = list(options)
            if form not in ("sarif", "gitlab", "junit") and "--max-results" in options:
                at = options.index("--max-results")  # the dump refuses it here
                del dump_options[at:at + 2]
            expected = subprocess.run([DUMP, "--format", form] + dump_options, input=stream,
                                      capture_output=True, cwd=self.dir, timeout=TIMEOUT)
            reports[form] = self.read("report." + form)
            self.assertEqual(reports[form], expected.stdout, form)
        return reports

    def test_every_report_form_as_the_dump_writes_it_and_every_option_tells(self):
        self.write("src/main.asm", b"")
        base = self.reports_against_the_dump(BUILD, [])
        for options, changed in (
                (["--path-map", "C:\\PROJ\\="], "text"),
                (["--path-map", "C:\\PROJ\\=", "--source-root", "."], "sarif"),
                (["--encoding", "latin1"], "jsonl"),
                (["--encoding", "cp437"], "junit"),
                (["--max-results", "2"], "gitlab")):
            with self.subTest(options=options):
                reports = self.reports_against_the_dump(BUILD, options)
                self.assertNotEqual(reports[changed], base[changed])
        self.reports_against_the_dump([(1, b"a clean build\n")], [])
        base = self.reports_against_the_dump(PLAIN, [])
        for level in ("error", "note"):
            with self.subTest(plain_level=level):
                reports = self.reports_against_the_dump(PLAIN, ["--plain-level", level])
                self.assertNotEqual(reports["sarif"], base["sarif"])

    def text_report(self, pieces, options):
        self.build(pieces)
        result = self.run_it(options + ["--text", "t", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.read("t").decode("utf-8", "replace").splitlines()

    def test_path_maps_longest_wins_in_either_order_and_source_root_finds_the_file(self):
        for maps in ((["C:\\=short/", "C:\\PROJ\\="]), (["C:\\PROJ\\=", "C:\\=short/"])):
            with self.subTest(maps=maps):
                args = [a for m in maps for a in ("--path-map", m)]
                lines = self.text_report(BUILD, args)
                self.assertEqual(lines[0], "SRC/MAIN.ASM:12:1: error E100: undefined symbol : FOO")
        self.write("src/main.asm", b"")
        lines = self.text_report(BUILD, ["--path-map", "C:\\PROJ\\=", "--source-root", "."])
        self.assertEqual(lines[0], "src/main.asm:12:1: error E100: undefined symbol : FOO")

    def test_a_setting_given_twice_takes_the_later(self):
        self.write("one/src/main.asm", b"")
        self.write("two/SRC/Main.asm", b"")
        cases = (
            (["--encoding", "latin1", "--encoding", "utf-8"], "jsonl",
             lambda out: "caf\ufffd" in out and "caf\u00e9" not in out),
            (["--encoding", "utf-8", "--encoding", "latin1"], "jsonl",
             lambda out: "caf\u00e9" in out),
            (["--path-map", "C:\\PROJ\\=", "--source-root", "one", "--source-root", "two"], "text",
             lambda out: out.startswith("SRC/Main.asm:12:1:")),
            (["--max-results", "1", "--max-results", "3"], "gitlab",
             lambda out: len(json.loads(out)) == 3),
        )
        for options, form, check in cases:
            with self.subTest(options=options):
                self.build(BUILD)
                result = self.run_it(options + ["--" + form, "r", "--", "./build.py"])
                self.assertEqual(result.returncode, 0, result.stderr)
                out = self.read("r").decode("latin1" if form == "text" else "utf-8")
                self.assertTrue(check(out), out)

    def test_the_log_or_the_stream_given_twice_is_refused_or_the_later_wins(self):
        for option in ("--log", "--stream"):
            with self.subTest(option):
                self.build(BUILD)
                for name in ("first", "second"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                result = self.run_it([option, "first", option, "second", "--", "./build.py"])
                if result.returncode == 1:
                    self.assertFalse(os.path.exists(self.path("second")))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(os.path.exists(self.path("second")))
                self.assertFalse(os.path.exists(self.path("first")))

    def test_the_stream_is_the_pipelines_on_the_shipped_examples(self):
        examples = os.path.join(HERE, "..", "examples")
        for name in sorted(os.listdir(examples)):
            full = os.path.join(examples, name)
            if not os.path.isfile(full):
                continue
            with open(full, "rb") as f:
                data = f.read()
            with self.subTest(name):
                result = self.run_it(["--stream", "s.bin", "--", "cat", full])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, data)
                self.assertEqual(self.read("s.bin"), filter_stream(data))

    def test_one_form_twice_gives_two_equal_reports(self):
        self.build(BUILD)
        result = self.run_it(["--stream", "s.bin", "--sarif", "a.sarif", "--sarif", "b.sarif",
                              "--junit", "a.xml", "--junit", "b.xml", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        for form, first, second in (("sarif", "a.sarif", "b.sarif"), ("junit", "a.xml", "b.xml")):
            expected = dump(self.read("s.bin"), ["--format", form]).stdout
            self.assertEqual(self.read(first), expected)
            self.assertEqual(self.read(second), expected)

    def test_max_results_takes_what_the_dump_takes(self):
        self.build(BUILD)
        stream = filter_stream(joined(BUILD))
        for value in ("0", "1", "999999999999999999", "1000000000000000000", "-1", "+1", " 1",
                      "1x", "0x10"):
            with self.subTest(value=value):
                dumped = dump(stream, ["--format", "sarif", "--max-results", value])
                result = self.run_it(["--sarif", "r.sarif", "--max-results", value,
                                      "--", "./build.py"])
                self.assertEqual(result.returncode == 1, dumped.returncode == 1, result.stderr)
                if dumped.returncode == 0:
                    self.assertEqual(self.read("r.sarif"), dumped.stdout)

    def agree_with_the_dump(self, option, values):
        stream = filter_stream(joined(BUILD))
        self.build(BUILD)
        for value in values:
            with self.subTest(option=option, value=value):
                dumped = dump(stream, ["--format", "jsonl", option, value], cwd=self.dir)
                result = self.run_it([option, value, "--jsonl", "r", "--", "./build.py"])
                self.assertEqual(result.returncode == 1, dumped.returncode == 1, result.stderr)
                if dumped.returncode != 1:
                    self.assertEqual(self.read("r"), dumped.stdout)

    def test_values_taken_and_refused_as_the_dump_takes_them(self):
        self.agree_with_the_dump("--encoding", ("utf-8", "UTF8", "latin1", "cp437", "850",
                                                "ascii", "no-such-code-page"))
        self.agree_with_the_dump("--plain-level", ("error", "warning", "note", "information",
                                                   "never", "Error", ""))
        self.agree_with_the_dump("--path-map", ("C:\\PROJ\\=", "C:\\PROJ=a=b", "a=",
                                                "noequals", "=x", ""))
        self.agree_with_the_dump("--fail-on", ("error", "warning", "never", "note", "Error", ""))
        self.agree_with_the_dump("--source-root", (".", "no-such-folder", "build.py"))

    # An empty code page's name is refused by both, as a variable left
    # unset, not taken for UTF-8 by one of them.
    def test_an_empty_encoding_as_the_dump_takes_it(self):
        self.agree_with_the_dump("--encoding", ("",))

    def test_max_results_caps_sarif_gitlab_and_junit_and_no_other_form(self):
        self.build(BUILD)
        result = self.run_it(["--max-results", "2", "--sarif", "r.sarif", "--gitlab", "r.gl",
                              "--junit", "r.xml", "--text", "r.txt", "--jsonl", "r.jsonl",
                              "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(json.loads(self.read("r.sarif"))["runs"][0]["results"]), 2)
        self.assertEqual(len(json.loads(self.read("r.gl"))), 2)
        root = ET.fromstring(self.read("r.xml"))
        self.assertEqual(len(root.findall(".//failure")), 2)
        self.assertEqual(len(root.findall(".//skipped")), 1)
        self.assertEqual(self.read("r.txt").count(b"\n"), 5)
        self.assertEqual(self.read("r.jsonl").count(b"\n"), 5)

    def test_sarif_alone_is_capped_at_25000_by_default(self):
        line = b"a.asm(1) : error E1: one of many\n"
        self.build([(1, line * 25001)])
        result = self.run_it(["--sarif", "r.sarif", "--gitlab", "r.gl", "--junit", "r.xml",
                              "--", "./build.py"], stdout=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(json.loads(self.read("r.sarif"))["runs"][0]["results"]), 25000)
        self.assertEqual(len(json.loads(self.read("r.gl"))), 25001)
        self.assertEqual(len(ET.fromstring(self.read("r.xml")).findall(".//failure")), 25001)

    def test_plain_level_sets_the_level_the_gate_and_the_annotations(self):
        cases = (([], "warning", 3, b"::warning"),
                 (["--plain-level", "error"], "error", 3, b"::error"),
                 (["--plain-level", "note"], "note", 0, b"::notice"),
                 (["--plain-level", "information"], "note", 0, b"::notice"),
                 (["--plain-level", "error", "--plain-level", "note"], "note", 0, b"::notice"),
                 (["--plain-level", "note", "--plain-level", "error"], "error", 3, b"::error"))
        for options, level, status, command in cases:
            with self.subTest(options=options):
                self.build(PLAIN_ONLY)
                result = self.run_it(options + ["--sarif", "r.sarif", "--fail-on", "warning",
                                                "--github", "--", "./build.py"])
                self.assertEqual(result.returncode, status, result.stderr)
                results = json.loads(self.read("r.sarif"))["runs"][0]["results"]
                plain = [r["level"] for r in results if "plain text" in r["message"]["text"]]
                self.assertEqual(plain, [level, level])
                commands = [line.split(b"::")[1].split(b" ")[0] for line in
                            github_lines(result.stdout) if b"plain text" in line]
                self.assertEqual(commands, [command[2:]] * 2)

    def test_reports_are_renamed_into_place(self):
        self.write("build.sh", "#!/bin/sh\necho 'a.asm(1) : error E1: new'\n"
                   "touch started\nwhile [ ! -e go ]; do sleep 0.05; done\n", 0o755)
        self.write("sub/r.sarif", b"earlier report\n")
        os.link(self.path("sub/r.sarif"), self.path("kept"))
        proc = self.start(["--sarif", "sub/r.sarif", "--gitlab", "r.json", "--", "./build.sh"])
        self.wait_for("started")
        self.assertEqual(self.read("sub/r.sarif"), b"earlier report\n")
        self.assertFalse(os.path.exists(self.path("r.json")))
        # While the build runs, each is written beside its own name.
        for folder, name in (("sub", "r.sarif"), ("", "r.json")):
            pattern = r"\.%s\.%d-\d+\.tmp" % (re.escape(name), proc.pid)
            deadline = time.monotonic() + TIMEOUT
            while not any(re.fullmatch(pattern, n) for n in os.listdir(self.path(folder))):
                self.assertLess(time.monotonic(), deadline, os.listdir(self.path(folder)))
                time.sleep(0.05)
        self.write("go", b"")
        proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"error E1: new", self.read("sub/r.sarif"))
        self.assertEqual(len(json.loads(self.read("r.json"))), 1)
        # Renamed over, not written through: the old file is untouched.
        self.assertEqual(self.read("kept"), b"earlier report\n")
        for folder in ("sub", ""):
            self.assertEqual([n for n in os.listdir(self.path(folder)) if n.endswith(".tmp")], [])

    def test_a_killed_run_leaves_the_earlier_report_or_none_and_takes_the_build(self):
        self.write("build.sh", "#!/bin/sh\necho 'a.asm(1) : error E1: new'\n"
                   "sleep 600 &\necho $$ $! > pids.tmp && mv pids.tmp pids\nwait\n", 0o755)
        self.write("old.sarif", b"earlier report\n")
        proc = self.start(["--sarif", "old.sarif", "--gitlab", "new.json", "--", "./build.sh"])
        self.wait_for("pids")
        pids = [int(p) for p in self.read("pids").split()]
        self.assertTrue(all(p > 1 for p in pids))
        os.kill(proc.pid, signal.SIGKILL)
        proc.communicate(timeout=TIMEOUT)
        self.assertEqual(self.read("old.sarif"), b"earlier report\n")
        self.assertFalse(os.path.exists(self.path("new.json")))
        deadline = time.monotonic() + 60
        while any(self.alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.1)
        survivors = [p for p in pids if self.alive(p)]
        for p in survivors:
            os.kill(p, signal.SIGKILL)
        self.assertEqual(survivors, [])

    def test_an_output_that_cannot_be_written_is_named_after_the_build(self):
        cases = ((["--sarif", "missing/r.sarif"], {}, "missing/r.sarif"),
                 (["--jsonl", "adir"], {}, "adir"),
                 (["--log", "missing/build.log"], {}, "missing/build.log"),
                 (["--stream", "missing/s.bin"], {}, "missing/s.bin"),
                 (["--github"], {"GITHUB_STEP_SUMMARY": "missing/summary.md"},
                  "missing/summary.md"))
        os.mkdir(self.path("adir"))
        for options, env, name in cases:
            for status in (0, 5):
                with self.subTest(options=options, status=status):
                    for f in ("ran", "ok.gl"):
                        if os.path.exists(self.path(f)):
                            os.unlink(self.path(f))
                    self.build(BUILD, status=status, marker="ran")
                    result = self.run_it(options + ["--gitlab", "ok.gl", "--", "./build.py"],
                                         env=environment(**env), merge=True)
                    self.assertEqual(result.returncode, 1 if status == 0 else status)
                    self.assertTrue(os.path.exists(self.path("ran")))
                    self.assertEqual(len(json.loads(self.read("ok.gl"))), 5)
                    # Said after the build: behind its last byte, by name.
                    said = result.stdout.split(joined(BUILD), 1)
                    self.assertEqual(len(said), 2, result.stdout)
                    self.assertIn(name.encode(), said[1])

    def test_standard_output_that_fails_gives_1_after_a_successful_build(self):
        self.build(BUILD, marker="ran")
        with open("/dev/full", "wb") as full:
            result = self.run_it(["--gitlab", "r.gl", "--", "./build.py"], stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(os.path.exists(self.path("ran")))

    def test_a_reader_of_the_log_that_goes_away_gives_1_and_the_build_runs_on(self):
        pieces = [(1, b"a.asm(1) : error E1: many\n" * 50000)]
        self.build(pieces + [(2, b"the end\n")])
        proc = self.start(["--jsonl", "r.jsonl", "--", "./build.py"])
        proc.stdout.read(10)
        proc.stdout.close()
        err = proc.stderr.read()
        self.assertEqual(proc.wait(timeout=TIMEOUT), 1, err)
        self.assertEqual(err.count(b"\n"), 1, err)
        self.assertEqual(self.read("r.jsonl").count(b"\n"), 50000)

    def test_two_outputs_naming_one_file_are_refused(self):
        for pair in ((["--sarif", "a"], ["--gitlab", "a"]),
                     (["--log", "a"], ["--stream", "a"]),
                     (["--text", "a"], ["--text", "a"]),
                     (["--log", "a"], ["--jsonl", "a"])):
            with self.subTest(pair=pair):
                self.assert_refused(pair[0] + pair[1])
                self.assertFalse(os.path.exists(self.path("a")))

    def test_two_outputs_naming_one_file_differently_are_refused(self):
        os.makedirs(self.path("sub"), exist_ok=True)
        os.symlink(".", self.path("here"))
        for pair in ((["--sarif", "a"], ["--gitlab", "./a"]),
                     (["--log", "a"], ["--junit", os.path.join("sub", "..", "a")]),
                     (["--stream", os.path.join(self.dir, "a")], ["--text", "here/a"])):
            with self.subTest(pair=pair):
                said = self.assert_refused(pair[0] + pair[1])
                self.assertIn(b"name one file", said)
        # Names alike but for a folder that is no link stay two outputs.
        self.build(BUILD)
        result = self.run_it(["--sarif", "a", "--gitlab", "sub/a", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.path("a")) and os.path.exists(self.path("sub/a")))

    # Options and statuses

    def assert_refused(self, options, command=("./build.py",)):
        if os.path.exists(self.path("ran")):
            os.unlink(self.path("ran"))
        self.build(BUILD, marker="ran")
        result = self.run_it(options + (["--"] + list(command) if command else []))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(b"diagpipe-run: "), result.stderr)
        self.assertFalse(os.path.exists(self.path("ran")), "the build ran")
        return result.stderr

    def test_bad_options_are_refused_before_the_build_with_one_line(self):
        cases = ((["--no-such-option"], "--no-such-option"),
                 (["--fail-on", "fatal"], "fatal"),
                 (["--plain-level", "fatal"], "fatal"),
                 (["--annotations", "1001"], "1001"),
                 (["--annotations", "-1"], "-1"),
                 (["--annotations", "ten"], "ten"),
                 (["--annotations", "99999999999999999999999"], "99999999999999999999999"),
                 (["--max-results", "2"], "--max-results"),
                 (["--max-results", "2", "--text", "t", "--jsonl", "j"], "--max-results"),
                 (["--max-results", "x", "--sarif", "s"], "x"),
                 (["--max-results", "99999999999999999999999", "--sarif", "s"],
                  "99999999999999999999999"),
                 (["--encoding", "no-such-code-page", "--text", "t"], "no-such-code-page"),
                 (["--source-root", "", "--text", "t"], "--source-root"),
                 (["--sarif", ""], "--sarif"),
                 (["--log", ""], "--log"))
        for options, named in cases:
            with self.subTest(options=options):
                said = self.assert_refused(options)
                self.assertIn(named.encode(), said)
        with self.subTest("no command"):
            self.assert_refused(["--text", "t"], command=())
        with self.subTest("a value missing at the end"):
            self.assert_refused(["--sarif"], command=())

    def test_options_end_at_the_first_word_and_take_values_behind_equals(self):
        self.write("args.sh", "#!/bin/sh\nprintf '<%s>' \"$@\"\n", 0o755)
        result = self.run_it(["--annotations=1", "./args.sh", "--sarif", "x.sarif", "--", "y"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"<--sarif><x.sarif><--><y>")
        self.assertFalse(os.path.exists(self.path("x.sarif")))
        self.build(BUILD)
        result = self.run_it(["--sarif=r.sarif", "--fail-on=error", "--path-map=C:\\PROJ\\=",
                              "--", "./build.py"])
        self.assertEqual(result.returncode, 3, result.stderr)
        uri = json.loads(self.read("r.sarif"))["runs"][0]["results"][0]["locations"][0]
        self.assertEqual(uri["physicalLocation"]["artifactLocation"]["uri"], "SRC/MAIN.ASM")

    def test_the_builds_status_and_its_signal(self):
        # With an error reported and the gate on: 3 only for a build that
        # succeeded.
        cases = (("exit 0", 3), ("exit 5", 5), ("exit 255", 255), ("kill -TERM $$", 143),
                 ("kill -KILL $$", 137), ("kill -SEGV $$", 139), ("kill -HUP $$", 129),
                 # Its status, not the end of its output.
                 ("exec >&- 2>&-; sleep 1; exit 4", 4))
        for script, status in cases:
            with self.subTest(script=script):
                result = self.run_it(["--sarif", "r.sarif", "--fail-on", "error", "--", "sh", "-c",
                                      "echo 'a.asm(1) : error E1: x'; " + script])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, b"a.asm(1) : error E1: x\n")

    def test_a_command_that_cannot_start_gives_127_and_the_reason(self):
        self.write("build.sh", "#!/bin/sh\necho never\n", 0o644)
        os.mkdir(self.path("adir"))
        cases = ((["./build.sh"], b"diagpipe-run: cannot run ./build.sh: Permission denied\n"),
                 (["./adir"], b"diagpipe-run: cannot run ./adir: Permission denied\n"),
                 (["./nothing-here"],
                  b"diagpipe-run: cannot run ./nothing-here: No such file or directory\n"),
                 (["no-such-program-on-path-39"],
                  b"diagpipe-run: cannot run no-such-program-on-path-39: "
                  b"No such file or directory\n"))
        for command, said in cases:
            with self.subTest(command=command):
                result = self.run_it(["--"] + command)
                self.assertEqual(result.returncode, 127)
                self.assertEqual(result.stderr, said)
                self.assertEqual(result.stdout, b"")

    # Finding: a file the system cannot execute (no "#!", or a broken
    # binary: ENOEXEC) is handed to /bin/sh: a script without "#!" runs
    # under a shell, and a broken binary gives sh's "./bad: 1: ...: not
    # found" with status 127, where the README says "COMMAND runs
    # directly, with no shell unless it names one" and "127 when COMMAND
    # cannot be started, with the system's reason".
    def test_a_file_the_system_cannot_execute_runs_under_no_shell(self):
        self.write("no-interpreter", "echo run by a shell\n", 0o755)
        self.write("broken", b"\x7fELF not really\n", 0o755)
        for name in ("no-interpreter", "broken"):
            with self.subTest(name):
                result = self.run_it(["--", "./" + name])
                self.assertEqual(result.returncode, 127)
                self.assertEqual(result.stdout, b"")
                said = b"diagpipe-run: cannot run ./%s: Exec format error\n" % name.encode()
                self.assertEqual(result.stderr, said)

    def test_a_bare_name_is_looked_for_along_path(self):
        # As a shell looks: each folder in turn, past one where the file is
        # there but not allowed to run, and an empty entry is the build's
        # working folder.
        self.write("locked/tool", "#!/bin/sh\necho locked\n", 0o644)
        self.write("open/tool", "#!/bin/sh\necho open; exit 4\n", 0o755)
        self.write("here", "#!/bin/sh\necho here\n", 0o755)
        cases = (("tool", "locked:open", 4, b"open\n", b""),
                 ("tool", "missing:locked", 127, b"",
                  b"diagpipe-run: cannot run tool: Permission denied\n"),
                 ("tool", "missing", 127, b"",
                  b"diagpipe-run: cannot run tool: No such file or directory\n"),
                 ("here", "missing:", 0, b"here\n", b""))
        for name, path, status, out, err in cases:
            with self.subTest(name=name, path=path):
                env = environment()
                env["PATH"] = ":".join(os.path.join(self.dir, p) if p else p
                                       for p in path.split(":"))
                result = self.run_it(["--", name], env=env)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, out, err))

    def test_fail_on_gives_3_only_after_a_successful_build(self):
        cases = ((BUILD, 0, ["--fail-on", "error"], 3),
                 (BUILD, 0, ["--fail-on", "warning"], 3),
                 (BUILD, 0, ["--fail-on", "never"], 0),
                 (BUILD, 0, [], 0),
                 (BUILD, 5, ["--fail-on", "error"], 5),
                 (WARNINGS_ONLY, 0, ["--fail-on", "error"], 0),
                 (WARNINGS_ONLY, 0, ["--fail-on", "warning"], 3),
                 (WARNINGS_ONLY, 0, ["--fail-on", "warning", "--fail-on", "error"], 0),
                 (WARNINGS_ONLY, 0, ["--fail-on", "never", "--fail-on", "warning"], 3))
        for pieces, build_status, options, status in cases:
            with self.subTest(options=options, build_status=build_status, build=len(pieces)):
                self.build(pieces, status=build_status)
                result = self.run_it(options + ["--", "./build.py"])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, joined(pieces))

    def test_summary_is_the_dumps_line_of_counts_on_standard_error(self):
        for pieces, status, options in ((BUILD, 0, []), (BUILD, 5, []),
                                        (PLAIN_ONLY, 0, ["--plain-level", "note"]),
                                        (PLAIN_ONLY, 0, ["--plain-level", "error"]),
                                        (BUILD, 0, ["--path-map", "C:\\PROJ\\=io.asm/.."])):
            with self.subTest(status=status, options=options):
                self.build(pieces, status=status)
                result = self.run_it(options + ["--summary", "--stream", "s.bin",
                                                "--", "./build.py"])
                self.assertEqual(result.returncode, status)
                expected = dump(self.read("s.bin"), ["--check", "--summary"] + options).stderr
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertEqual(after_name(result.stderr), after_name(expected))
                self.assertEqual(self.run_it(["--", "./build.py"]).stderr, b"")

    def test_help_and_version(self):
        result = self.run_it(["--help"])
        self.assertEqual(result.returncode, 0)
        for option in ("--log", "--stream", "--text", "--jsonl", "--sarif", "--gitlab", "--junit",
                       "--encoding", "--path-map", "--source-root", "--max-results",
                       "--plain-level", "--github", "--no-github", "--annotations", "--fail-on",
                       "--summary", "--help", "--version"):
            self.assertIn(option.encode(), result.stdout)
        self.assertEqual(self.run_it(["-h"]).stdout, result.stdout)
        version = self.run_it(["--version"])
        self.assertEqual(version.returncode, 0)
        number = re.search(rb"\d+\.\d+\.\d+", version.stdout).group()
        self.assertIn(number, subprocess.run([DUMP, "--version"], capture_output=True).stdout)

    # The filter: beside the program, else on PATH; a stream it breaks

    def copied_run(self):
        os.makedirs(self.path("bin"), exist_ok=True)
        shutil.copy2(RUN, self.path("bin", "diagpipe-run"))
        return self.path("bin", "diagpipe-run")

    def fake_filter(self, body):
        return self.write("path/diagpipe", "#!/bin/sh\n" + body, 0o755)

    def test_the_filter_beside_the_program_else_the_one_on_path(self):
        run = self.copied_run()
        self.fake_filter('touch "%s"\nexec "%s"\n' % (self.path("from-path"), DIAGPIPE))
        env = environment(PATH=self.path("path") + os.pathsep + os.environ["PATH"])
        self.build(BUILD)
        for beside in (False, True):
            with self.subTest(beside=beside):
                if beside:
                    shutil.copy2(DIAGPIPE, self.path("bin", "diagpipe"))
                result = subprocess.run([run, "--stream", "s.bin", "--", "./build.py"],
                                        cwd=self.dir, env=env, capture_output=True,
                                        stdin=subprocess.DEVNULL, timeout=TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read("s.bin"), filter_stream(joined(BUILD)))
                self.assertEqual(os.path.exists(self.path("from-path")), not beside)
                if not beside:
                    os.unlink(self.path("from-path"))

    def test_a_stream_the_filter_breaks_gives_1_after_a_successful_build(self):
        run = self.copied_run()
        env = environment(PATH=self.path("path") + os.pathsep + os.environ["PATH"])
        big = [(1, b"a.asm(1) : error E1: line\n" * 100000)]
        for name, body in (("a cut stream", "printf 'ZQ#PIP#OK\\0\\001'\n"),
                           ("gone at once", "exit 0\n")):
            for status in (0, 4):
                with self.subTest(name, status=status):
                    self.fake_filter(body)
                    self.build(big, status=status)
                    result = subprocess.run([run, "--jsonl", "j", "--", "./build.py"],
                                            cwd=self.dir, env=env, capture_output=True,
                                            stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                                            preexec_fn=default_signals)
                    self.assertEqual(result.returncode, 1 if status == 0 else status,
                                     result.stderr)
                    self.assertTrue(result.stdout == joined(big))
                    if status == 0:
                        self.assertRegex(result.stderr, rb"(?m)^diagpipe-run: .*stream.*\n\Z")

    # GitHub

    def test_github_by_default_in_actions_and_switched_by_the_later_option(self):
        cases = (({}, [], False), ({"GITHUB_ACTIONS": "true"}, [], True),
                 ({"GITHUB_ACTIONS": "false"}, [], False),
                 ({"GITHUB_ACTIONS": "true"}, ["--no-github"], False),
                 ({}, ["--github"], True), ({}, ["--github", "--no-github"], False),
                 ({"GITHUB_ACTIONS": "true"}, ["--no-github", "--github"], True))
        self.build(BUILD)
        for env, options, on in cases:
            with self.subTest(env=env, options=options):
                if os.path.exists(self.path("summary.md")):
                    os.unlink(self.path("summary.md"))
                result = self.run_it(options + ["--", "./build.py"],
                                     env=environment(GITHUB_STEP_SUMMARY=self.path("summary.md"),
                                                     **env))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.startswith(joined(BUILD)), True)
                self.assertEqual(bool(github_lines(result.stdout)), on)
                self.assertEqual(os.path.exists(self.path("summary.md")), on)
        # An empty GITHUB_STEP_SUMMARY names no file: nothing to fail.
        result = self.run_it(["--github", "--", "./build.py"],
                             env=environment(GITHUB_STEP_SUMMARY=""))
        self.assertEqual(result.returncode, 0, result.stderr)

    def mixed(self, errors, warnings, notes):
        """Severity-prefix lines, kinds interleaved, errors last so that
        errors first is a choice, not the order of arrival."""
        lines, counts = [], {"n": notes, "w": warnings, "e": errors}
        i = 0
        while any(counts.values()):
            for kind in ("n", "w", "e"):
                if counts[kind]:
                    counts[kind] -= 1
                    i += 1
                    text = {"n": b"plain note %d", "w": b"warning W%d: a warning",
                            "e": b"error E%d: an error"}[kind] % i
                    lines.append(b"*Warning* F%d.ASM(%d) %s\n" % (i % 3, i, text))
        return [(1, b"".join(lines))]

    def annotations(self, pieces, options, env=None):
        self.build(pieces)
        result = self.run_it(["--github", "--plain-level", "note", "--stream", "s.bin",
                              "--sarif", "r.sarif", "--jsonl", "r.jsonl"] + options +
                             ["--", "./build.py"], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(joined(pieces)))
        every = github_lines(dump(self.read("s.bin"),
                                  ["--format", "github", "--plain-level", "note"]).stdout)
        return github_lines(result.stdout[len(joined(pieces)):]), every

    def test_annotations_errors_first_at_most_n_of_each_then_one_notice(self):
        for n in (10, 0, 1, 3):
            with self.subTest(n=n):
                options = [] if n == 10 else ["--annotations", str(n)]
                shown, every = self.annotations(self.mixed(14, 13, 12), options)
                expected = []
                for kind in (b"::error ", b"::warning "):
                    expected += [line for line in every if line.startswith(kind)][:n]
                self.assertEqual(shown[:len(expected)], expected)
                notes = shown[len(expected):-1]
                self.assertLessEqual(len(notes), n)
                first_notes = [line for line in every if line.startswith(b"::notice ")]
                self.assertEqual(notes, first_notes[:len(notes)])
                notice = shown[-1].decode()
                self.assertTrue(notice.startswith("::notice"), notice)
                for count, kind in ((14 - n, "error"), (13 - n, "warning"),
                                    (12 - len(notes), "note")):
                    self.assertRegex(notice, r"\b%d %ss?\b" % (count, kind))
                self.assertIn("r.sarif", notice)
                self.assertIn("r.jsonl", notice)

    # The README: "at most 10 of each"; GitHub counts the notice of those
    # left out among the notes, so when it comes, one note fewer is shown.
    def test_notes_leave_room_for_the_notice_of_those_left_out(self):
        for n, notes, shown_notes in ((10, 12, 9), (1, 12, 0), (10, 3, 3), (3, 3, 3)):
            with self.subTest(n=n, notes=notes):
                options = [] if n == 10 else ["--annotations", str(n)]
                errors = 14 if notes == 12 else 0
                shown, _ = self.annotations(self.mixed(errors, 0, notes), options)
                self.assertEqual(len([s for s in shown if s.startswith(b"::notice file=")]),
                                 shown_notes)
                left = any(s.startswith(b"::notice title=") for s in shown)
                self.assertEqual(left, errors > n or notes > shown_notes)

    def test_annotations_take_the_later_count_and_reach_1000(self):
        shown, _ = self.annotations(self.mixed(3, 3, 0), ["--annotations", "1",
                                                          "--annotations", "2"])
        self.assertEqual(len([s for s in shown if s.startswith(b"::error ")]), 2)
        shown, every = self.annotations(self.mixed(1001, 0, 0), ["--annotations", "1000"])
        self.assertEqual(shown[:-1], every[:1000])
        self.assertRegex(shown[-1].decode(), r"\b1 error\b")

    def test_annotations_escape_as_the_dump_and_place_no_file_messages(self):
        pieces = [(1, b"**Fatal** Out of memory 100%\n"
                      b"**Error** a,b:c%.asm(3) error E5: 50% done, a:b\r\n")]
        shown, every = self.annotations(pieces, [])
        self.assertEqual(every[0], b"::notice::Out of memory 100%25")
        self.assertEqual(shown, [every[1], every[0]])

    def test_annotations_follow_the_path_map_and_source_root(self):
        self.write("src/main.asm", b"")
        self.build(BUILD[:-1])
        options = ["--path-map", "C:\\PROJ\\=", "--source-root", ".", "--encoding", "latin1"]
        result = self.run_it(["--github", "--stream", "s.bin"] + options + ["--", "./build.py"])
        shown = github_lines(result.stdout)
        every = github_lines(dump(self.read("s.bin"), ["--format", "github"] + options,
                                  cwd=self.dir).stdout)
        self.assertEqual(shown, every[0:1] + every[2:3] + every[4:5] + every[1:2] + every[3:4])
        self.assertIn(b"file=src/main.asm,line=12", shown[0])
        self.assertTrue(shown[-1].endswith("caf\u00e9".encode()), shown[-1])

    # Finding: a SARIF report cut by --max-results 1 holds one result, yet
    # the notice says "all 14 are in r.sarif and r.jsonl" and the step
    # summary "Every message is in r.sarif": the README promises a notice
    # that says "which reports hold them all".
    def test_the_notice_names_only_reports_that_hold_every_message(self):
        self.write("summary.md", b"")
        shown, _ = self.annotations(self.mixed(14, 0, 0), ["--max-results", "1"],
                                    environment(GITHUB_STEP_SUMMARY=self.path("summary.md")))
        self.assertIn("r.jsonl", shown[-1].decode())
        self.assertNotIn("r.sarif", shown[-1].decode())
        self.assertIn(b"r\\.jsonl", self.read("summary.md"))
        self.assertNotIn(b"r\\.sarif", self.read("summary.md"))

    # Finding: after a build whose output ends without a line end, the
    # first workflow command is written on that line ("  3 Errors::error
    # file=..."), where the runner does not take it for a command: the
    # README promises "after the build: workflow commands for the first
    # errors", and one of them is lost.
    def test_an_annotation_starts_a_line_after_a_partial_last_line(self):
        self.build(BUILD)  # its last line has no end
        result = self.run_it(["--github", "--", "./build.py"])
        self.assertEqual(result.returncode, 0, result.stderr)
        rest = result.stdout[len(joined(BUILD)):]
        self.assertEqual(len(github_lines(b"\n" + rest)), 5)
        self.assertEqual(len(github_lines(result.stdout)), 5, "an annotation glued to the log")

    # The step summary

    def summary(self, pieces, status=0, before=b"", options=()):
        self.build(pieces, status=status)
        self.write("summary.md", before)
        result = self.run_it(["--github"] + list(options) + ["--", "./build.py"],
                             env=environment(GITHUB_STEP_SUMMARY=self.path("summary.md")))
        self.assertEqual(result.returncode, status, result.stderr)
        whole = self.read("summary.md")
        self.assertTrue(whole.startswith(before))
        return whole[len(before):]

    @staticmethod
    def rendered(markdown):
        return subprocess.run(["cmark-gfm", "-e", "table"], input=markdown, capture_output=True,
                              check=True, timeout=TIMEOUT).stdout.decode()

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm renders the summary")
    def test_the_step_summary_is_appended_with_counts_files_and_the_first_50(self):
        # Twelve files, the first with 12 messages, the last with 1; the
        # two smallest come last, behind the first 50 messages.
        lines = []
        for f in range(12):
            lines += [b"f%02d.asm(%d) : warning W1: message %02d-%02d\n" % (f, i + 1, f, i)
                      for i in range(12 - f)]
        lines.insert(60, b"late.asm(1) : error E1: an error late in the log\n")
        pieces = [(1, b"".join(lines))]
        for status in (0, 2):
            with self.subTest(status=status):
                appended = self.summary(pieces, status, before=b"# Earlier\n\n")
                page = self.rendered(b"# Earlier\n\n" + appended)
                self.assertIn("<table>", page)
                text = html_text(page)
                heading = [line for line in appended.decode().split("\n") if line.startswith("#")]
                self.assertRegex(heading[0], r"succeeded" if status == 0 else r"\b%d\b" % status)
                for f in range(10):
                    self.assertIn("f%02d.asm" % f, text)
                for f in (10, 11):
                    self.assertNotIn("f%02d.asm" % f, text)
                rows = [r for r in table_rows(page) if re.search(r"W1: message|E1: an", r[-1])]
                self.assertEqual(len(rows), 50)
                self.assertIn("an error late in the log", rows[0][-1])
                self.assertIn("78", text)  # the warnings counted

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm renders the summary")
    def test_the_step_summary_follows_the_settings_and_says_how_the_build_ended(self):
        def counts(options, pieces=PLAIN_ONLY):
            page = self.rendered(self.summary(pieces, options=options))
            header, values = table_rows(page)[:2]
            cells = dict(zip([h.split()[0] for h in header], [v.strip() for v in values]))
            return cells, html_text(page)
        self.assertEqual(counts(["--plain-level", "note"])[0]["Other"], "2")
        self.assertEqual(counts(["--plain-level", "error"])[0]["Errors"], "2")
        self.assertEqual(counts([])[0]["Warnings"], "2")
        shown, text = counts(["--path-map", "C:\\PROJ\\=", "--encoding", "latin1"], BUILD)
        self.assertIn("SRC/MAIN.ASM", text)
        self.assertNotIn("PROJ", text)
        self.assertIn("caf\u00e9", text)
        self.write("build.py", "#!/bin/sh\nkill -TERM $$\n", 0o755)
        self.write("summary.md", b"")
        result = self.run_it(["--github", "--", "./build.py"],
                             env=environment(GITHUB_STEP_SUMMARY=self.path("summary.md")))
        self.assertEqual(result.returncode, 128 + signal.SIGTERM)
        heading = self.read("summary.md").decode().split("\n")[0]
        self.assertRegex(heading, r"^#.*\b%d\b" % signal.SIGTERM)

    @unittest.skipUnless(shutil.which("cmark-gfm"), "cmark-gfm renders the summary")
    def test_the_step_summary_escapes_markdown_and_html(self):
        hostile = (b"error E9: <b>bold</b> | *em* _u_ [link](http://x) `code` &amp; \\ # "
                   b"<!-- c --> ~~s~~ <script>")
        pieces = [(1, b"x.asm(1) : " + hostile + b"\n"), (1, b"y|<i>.asm(2) : warning W1: w\n")]
        page = self.rendered(self.summary(pieces))
        for tag in ("<b>", "<em>", "<a ", "<code>", "<script>", "<i>", "<del>", "<!--"):
            self.assertNotIn(tag, page.split("<table>", 1)[1])
        rows = table_rows(page)
        widths = {len(r) for r in rows if any("E9" in c or "W1" in c for c in r)}
        self.assertEqual(len(widths), 1, rows)
        self.assertIn(hostile.decode(), html_text(page))
        self.assertIn("y|<i>.asm", html_text(page))

    def test_the_step_summary_fits_1_mib_with_what_was_there(self):
        lines = b"".join(b"f%d.asm(%d) : error E%d: %s\n" % (i % 7, i + 1, i, b"long text " * 10)
                         for i in range(200))
        limit = 1 << 20
        before = b"x" * (limit - 6000) + b"\n"
        appended = self.summary([(1, lines)], before=before, options=["--annotations", "0"])
        self.assertLessEqual(len(before) + len(appended), limit)
        shown = appended.count(b"| error |")
        self.assertGreater(shown, 0)
        self.assertLess(shown, 50)
        # It says so: the count of rows left out.
        self.assertIn(b"%d" % (200 - shown), appended)


class _Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.rows, self.row = [], [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.row.append("")

    def handle_endtag(self, tag):
        if tag == "tr":
            self.rows.append(self.row)
            self.row = None
        if tag in ("p", "h1", "h2", "h3", "tr", "table"):
            self.parts.append("\n")

    def handle_data(self, data):
        self.parts.append(data)
        if self.row:
            self.row[-1] += data


def html_text(page):
    parser = _Text()
    parser.feed(page)
    return "".join(parser.parts)


def table_rows(page):
    parser = _Text()
    parser.feed(page)
    return parser.rows


class Examples(Base):
    """The README section's and the man page's examples, run as printed,
    with ./build.sh (and asm, link, make's recipe) written here."""

    def readme_commands(self):
        with open(os.path.join(HERE, "..", "README.md"), encoding="utf-8") as f:
            text = f.read()
        section = text.split("## Running a build in CI: diagpipe-run", 1)[1].split("\n## ", 1)[0]
        blocks = re.findall(r"```(\w*)\n(.*?)```", section, re.S)
        commands = []
        for kind, body in blocks:
            if kind == "" and body.startswith("diagpipe-run --"):
                commands.append(body.strip())
            elif kind == "yaml":
                # A plain YAML scalar folds its lines with one space.
                m = re.search(r"(?:run:|- ) *(diagpipe-run .*?)\n(?! {8,})", body, re.S)
                commands.append(" ".join(m.group(1).split("\n")).replace("  ", " ").strip()
                                if m else None)
        return commands

    def man_commands(self):
        with open(os.path.join(HERE, "..", "man", "man1", "diagpipe-run.1")) as f:
            roff = f.read()
        body = roff.split(".SH EXAMPLES", 1)[1].split(".nf\n", 1)[1].split(".fi", 1)[0]
        return body.replace("\\-", "-").replace("\\e", "\\").strip().split("\n")

    def example_tree(self):
        self.write("build.sh", "#!/bin/sh\necho 'Assembling'\n"
                   "echo 'C:\\PROJ\\SRC\\MAIN.ASM(12) : error E100: undefined symbol : FOO'\n"
                   "echo 'io.asm(44) : warning W201: jump out of range' >&2\n", 0o755)
        self.write("src/main.asm", b"")
        self.write("tools/asm", "#!/bin/sh\n"
                   "echo 'C:\\PROJ\\SRC\\MAIN.ASM(12) : error E100: from asm'\n", 0o755)
        self.write("tools/link", "#!/bin/sh\necho 'linked'\n", 0o755)
        self.write("Makefile", "all:\n\t@echo 'main.asm(3) : error E1: from make'\n")
        return environment(PATH=os.pathsep.join([os.path.dirname(RUN), self.path("tools"),
                                                 os.environ["PATH"]]))

    def sh(self, command, env):
        return subprocess.run(["sh", "-c", command], cwd=self.dir, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                              preexec_fn=default_signals)

    def test_the_readme_examples(self):
        commands = self.readme_commands()
        self.assertEqual(len(commands), 3, commands)
        self.assertNotIn(None, commands)
        env = self.example_tree()
        first = self.sh(commands[0], env)
        self.assertEqual(first.returncode, 3, first.stderr)
        sarif = json.loads(self.read("build.sarif"))["runs"][0]
        location = sarif["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]
        self.assertEqual((location["uri"], location.get("uriBaseId")),
                         ("src/main.asm", "SRCROOT"))
        self.assertEqual(len(json.loads(self.read("gl-code-quality-report.json"))), 2)
        os.unlink(self.path("build.sarif"))
        actions = self.sh(commands[1], dict(env, GITHUB_ACTIONS="true"))
        self.assertEqual(actions.returncode, 3, actions.stderr)
        self.assertEqual(len(github_lines(actions.stdout)), 2)
        self.assertTrue(os.path.exists(self.path("build.sarif")))
        gitlab = self.sh(commands[2], env)
        self.assertEqual(gitlab.returncode, 3, gitlab.stderr)
        suites = ET.fromstring(self.read("junit.xml"))
        self.assertEqual(suites.get("failures"), "2")

    def test_the_man_page_examples(self):
        commands = self.man_commands()
        self.assertEqual(len(commands), 4, commands)
        env = self.example_tree()
        if shutil.which("make"):
            made = self.sh(commands[0], env)
            self.assertEqual(made.returncode, 3, made.stderr)
            self.assertEqual(len(json.loads(self.read("build.sarif"))["runs"][0]["results"]), 1)
        logged = self.sh(commands[1], env)
        self.assertEqual(logged.returncode, 0, logged.stderr)
        self.assertEqual(self.read("build.log"), logged.stdout)
        self.assertEqual(len(json.loads(self.read("gl-code-quality-report.json"))), 2)
        chained = self.sh("\n".join(commands[2:]), env)
        self.assertEqual(chained.returncode, 0, chained.stderr)
        self.assertEqual(chained.stdout, b"C:\\PROJ\\SRC\\MAIN.ASM(12) : error E100: from asm\n"
                         b"linked\n")
        self.assertEqual(self.read("errors.txt"), b"src/main.asm:12:1: error E100: from asm\n")


class Signals(Base):
    BUILD = """#!%s
import os, signal, subprocess, sys, time
child = subprocess.Popen(["sleep", "600"])
got = []
if %d:
    signal.signal(%d, lambda s, f: got.append(s))
os.write(1, b"a.asm(1) : error E1: before the signal\\n")
with open("pids.tmp", "w") as f:
    f.write("%%d %%d" %% (os.getpid(), child.pid))
os.rename("pids.tmp", "pids")
while not got:
    time.sleep(0.05)
os.write(1, b"the build got it\\n")
child.wait()
os.write(1, b"its child ended by %%d\\n" %% -child.returncode)
sys.exit(9)
"""

    def test_a_signal_reaches_the_builds_group_and_the_reports_say_so(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for handled in (True, False):
                with self.subTest(sig=sig.name, handled=handled):
                    if os.path.exists(self.path("pids")):
                        os.unlink(self.path("pids"))
                    self.write("build.py", self.BUILD % (PY, handled, sig), 0o755)
                    proc = self.start(["--sarif", "r.sarif", "--text", "r.txt", "--junit",
                                       "r.xml", "--", "./build.py"])
                    self.wait_for("pids")
                    pids = [int(p) for p in self.read("pids").split()]
                    os.kill(proc.pid, sig)
                    out, err = proc.communicate(timeout=TIMEOUT)
                    if handled:
                        self.assertEqual(proc.returncode, 9, err)
                        self.assertEqual(out, b"a.asm(1) : error E1: before the signal\n"
                                         b"the build got it\nits child ended by %d\n" % sig)
                    else:
                        self.assertEqual(proc.returncode, 128 + sig, err)
                        deadline = time.monotonic() + 60
                        while self.alive(pids[1]) and time.monotonic() < deadline:
                            time.sleep(0.1)
                        self.assertFalse(self.alive(pids[1]), "the build's child lives on")
                    run = json.loads(self.read("r.sarif"))["runs"][0]
                    self.assertEqual(len(run["results"]), 1)
                    invocation = run["invocations"][0]
                    self.assertIs(invocation["executionSuccessful"], False)
                    self.assertTrue(invocation["toolExecutionNotifications"])
                    self.assertEqual(self.read("r.txt"),
                                     b"a.asm:1:1: error E1: before the signal\n")
                    self.assertIn(b"cut short", err)
                    self.assertEqual(err.count(b"\n"), 1, err)
                    root = ET.fromstring(self.read("r.xml"))
                    self.assertEqual([e.get("type") for e in root.iter("error")], ["stream"])


if __name__ == "__main__":
    DIAGPIPE, DUMP, RUN = (os.path.abspath(p) for p in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=1)
