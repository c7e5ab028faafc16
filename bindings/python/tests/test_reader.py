"""The Python module against diagpipe-dump on the same streams as the C
tests: the examples, the odd names, the reader's fuzz seeds and every cut
of a sound stream; splits; python3 -m diagpipe against the text form.
DIAGPIPE_BIN_DIR names the programs' build (default build/dev)."""

import json
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BIN = os.environ.get("DIAGPIPE_BIN_DIR", os.path.join(ROOT, "build", "dev"))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import diagpipe  # noqa: E402


def run(program, args, data):
    return subprocess.run([os.path.join(BIN, program)] + args, input=data,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def filtered(path):
    with open(path, "rb") as f:
        done = run("diagpipe", [], f.read())
    assert done.returncode == 0
    return done.stdout


def dumped(data):
    """diagpipe-dump's messages (from --format jsonl) and defect (--check)."""
    lines = run("diagpipe-dump", ["--format", "jsonl"], data).stdout.decode("utf-8").splitlines()
    messages = []
    for line in lines:
        o = json.loads(line)
        messages.append((o.get("file", ""), o["line"], o["column"], o["message"]))
    check = run("diagpipe-dump", ["--check"], data)
    defect = None
    if check.returncode == 2:
        said = check.stderr.decode("utf-8").rstrip("\n")
        prefix = "diagpipe-dump: bad stream: offset "
        assert said.startswith(prefix), said
        offset, what = said[len(prefix):].split(": ", 1)
        defect = (int(offset), what)
    else:
        assert check.returncode == 0, check.stderr
    return messages, defect


def messages_of(records):
    return [(r.decode_file(), r.line, r.column, r.decode_text())
            for r in records if r.kind == "message"]


def streams():
    found = []
    for name in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        if name.endswith(".txt"):
            found.append((name, filtered(os.path.join(ROOT, "examples", name))))
    found.append(("odd-names", filtered(os.path.join(ROOT, "tests", "odd-names.txt"))))
    seeds = os.path.join(ROOT, "fuzz", "corpus", "reader")
    for name in sorted(os.listdir(seeds)):
        with open(os.path.join(seeds, name), "rb") as f:
            found.append(("seed " + name, f.read()))
    return found


STREAMS = streams()


class ReadTest(unittest.TestCase):
    def assert_like_dump(self, name, data):
        messages, defect = dumped(data)
        records, got = diagpipe.read(data)
        self.assertEqual(messages_of(records), messages, name)
        if defect is None:
            self.assertIsNone(got, name)
        else:
            self.assertEqual((got.offset, got.what), defect, name)

    def test_records_and_defects_are_diagpipe_dumps(self):
        for name, data in STREAMS:
            self.assert_like_dump(name, data)

    def test_every_cut_of_a_sound_stream(self):
        sound = STREAMS[0][1]
        self.assertIsNone(diagpipe.read(sound)[1])
        for n in range(len(sound)):
            records, defect = diagpipe.read(sound[:n])
            self.assertTrue(defect is not None and defect.cut_short, n)
            self.assert_like_dump(f"cut at {n}", sound[:n])

    def test_splits_give_the_same_records(self):
        pick = random.Random(7)
        for name, data in STREAMS:
            whole = diagpipe.read(data)
            for split in ("bytes", "random"):
                reader = diagpipe.Reader()
                records = []
                at = 0
                while at < len(data):
                    n = 1 if split == "bytes" else pick.randint(1, 40)
                    records += reader.feed(data[at:at + n])
                    at += n
                records += reader.finish()
                self.assertEqual((records, reader.defect), whole, f"{name}, {split}")
                self.assertEqual(reader.ended, whole[1] is None)

    def test_records_carry_their_fields(self):
        data = (b"ZQ#PIP#OK\0" + b"\x01\x03\x00\x01\x00x\0" + b"\0A.ASM\0"
                + b"\x01\x2c\x01\x02\x00caf\x82\0" + b"\x7f")
        records, defect = diagpipe.read(data)
        self.assertIsNone(defect)
        self.assertEqual(records, [
            diagpipe.Record("message", 10, b"", 3, 1, b"x"),
            diagpipe.Record("file", 17, b"A.ASM", 0, 0, b"A.ASM"),
            diagpipe.Record("message", 24, b"A.ASM", 300, 2, b"caf\x82"),
        ])
        self.assertEqual(records[2].decode("cp437"), "A.ASM:300:2: caf\u00e9")
        self.assertEqual(records[0].decode(), "x")
        self.assertEqual(records[2].decode_text(), "caf\ufffd")

    def test_feed_takes_any_bytes_like_object(self):
        data = STREAMS[0][1]
        whole = diagpipe.read(data)
        for kind in (bytes, bytearray, memoryview, lambda b: memoryview(bytearray(b))):
            reader = diagpipe.Reader()
            records = []
            for at in range(0, len(data), 7):
                piece = kind(data[at:at + 7])
                records += reader.feed(piece)
            records += reader.finish()
            self.assertEqual((records, reader.defect), whole, kind)
        # A later change to a fed buffer does not reach a record.
        buf = bytearray(data)
        reader = diagpipe.Reader()
        records = reader.feed(buf) + reader.finish()
        buf[:] = b"\xff" * len(buf)
        self.assertEqual(records, whole[0])

    def test_defect_fields_have_their_types(self):
        for data, cut in ((STREAMS[0][1][:5], True), (b"ZQ#PIX", False)):
            defect = diagpipe.read(data)[1]
            self.assertIs(type(defect.cut_short), bool)
            self.assertIs(defect.cut_short, cut)
            self.assertIs(type(defect.offset), int)

    def test_calls_after_a_defect_or_finish(self):
        reader = diagpipe.Reader()
        self.assertEqual(reader.feed(b"ZQ#PIX"), [])
        self.assertEqual(reader.defect,
                         diagpipe.Defect(5, "found 0x58 in the signature, expected 0x50", False))
        self.assertEqual(reader.feed(b"more"), [])
        self.assertEqual(reader.finish(), [])
        self.assertFalse(reader.ended)
        with self.assertRaises(ValueError):
            reader.feed(b"x")
        self.assertRegex(diagpipe.library_version(), r"^\d+\.\d+\.\d+$")


class MainTest(unittest.TestCase):
    def test_prints_what_diagpipe_dump_prints(self):
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        for name, data in STREAMS:
            want = run("diagpipe-dump", [], data)
            got = subprocess.run([sys.executable, "-m", "diagpipe"], input=data, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            self.assertEqual(got.stdout, want.stdout, name)
            self.assertEqual(got.returncode, want.returncode, name)

    def test_a_failed_write_ends_it_as_diagpipe_dump(self):
        """A reader that goes away kills it by SIGPIPE, quietly, as it does
        cat; a full device gives one line and status 1: in both, what
        diagpipe-dump does, and no traceback."""
        env = buffered_module_env()
        # Far more than a pipe holds, so the writer meets the closed end.
        data = SIGNATURE_AND_FILE + MESSAGE * 40000 + b"\x7f"
        module = [sys.executable, "-m", "diagpipe"]
        dump = [os.path.join(BIN, "diagpipe-dump")]
        for name, command in (("module", module), ("diagpipe-dump", dump)):
            with tempfile.TemporaryFile() as stream:
                stream.write(data)
                stream.seek(0)
                child = subprocess.Popen(command, stdin=stream, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=env)
                self.assertEqual(child.stdout.read(10), b"A.ASM:1:1:", name)
                child.stdout.close()
                err = child.stderr.read()
                self.assertEqual(child.wait(), -signal.SIGPIPE, (name, err))
                self.assertEqual(err, b"", name)
        # A long stream fails inside a write, a short one at the flush; after
        # either, the interpreter's own flush at exit must not fail again.
        for stream in (data, SIGNATURE_AND_FILE + MESSAGE + b"\x7f"):
            said = []
            for command in (module, dump):
                with open("/dev/full", "wb") as full:
                    done = subprocess.run(command, input=stream, stdout=full, stderr=subprocess.PIPE,
                                          env=env, check=False)
                self.assertEqual(done.returncode, 1, (command, done.stderr))
                said.append(done.stderr.decode().split(": ", 1))
            self.assertEqual(said, [["diagpipe", "standard output: No space left on device\n"],
                                    ["diagpipe-dump", "standard output: No space left on device\n"]])

    def test_messages_are_shown_as_they_arrive(self):
        """Each piece's messages are written before the next is read: a host
        watching a build sees them while it runs."""
        env = buffered_module_env()
        child = subprocess.Popen([sys.executable, "-m", "diagpipe"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            child.stdin.write(SIGNATURE_AND_FILE + MESSAGE)
            child.stdin.flush()
            # The stream is not over: only a flush can bring this line now.
            ready, _, _ = select.select([child.stdout], [], [], 120)
            self.assertEqual(ready, [child.stdout], "nothing shown before the stream's end")
            self.assertEqual(child.stdout.readline(), b"A.ASM:1:1: error E1: x\n")
            child.stdin.write(b"\x7f")
            child.stdin.close()
            self.assertEqual(child.stdout.read(), b"")
            self.assertEqual(child.wait(timeout=300), 0)
        finally:
            child.kill()
            child.wait()


def buffered_module_env():
    """The module importable, and its output buffered as it is by default,
    whatever this run's PYTHONUNBUFFERED says."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env.pop("PYTHONUNBUFFERED", None)
    return env


SIGNATURE_AND_FILE = b"ZQ#PIP#OK\0" + b"\0A.ASM\0"
MESSAGE = b"\x01\x01\x00\x01\x00error E1: x\0"


if __name__ == "__main__":
    unittest.main()
