#!/usr/bin/env python3
"""diagpipe-lsp driven by a scripted client over its standard input and
output: the lifecycle and every error case, settings, builds published as
they arrive (coalesced, capped, cleared when stale), progress, a build
cancelled by a new save or by command, and bad input of every kind.
Usage: lsp_test.py DIAGPIPE-LSP

A cross-built server runs through DIAGPIPE_LSP_RUNNER (qemu, or Wine for
a .exe).  Under qemu, DIAGPIPE_FILTER is a command that runs the
cross-built filter; the server gets it beside a copy of itself.  Under
Wine the builds run through cmd /c, with names on drive Z:."""
import errno
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

LSP = ""
RUNNER = os.environ.get("DIAGPIPE_LSP_RUNNER", "").split()
FAULT_SHIM = os.environ.get("DIAGPIPE_FAULT_SHIM", "") if not RUNNER else ""
# Memory is the emulator's too, and a sanitizer's shadow grows as it likes.
WINDOWS = len(sys.argv) > 1 and sys.argv[1].endswith(".exe")
MEASURED = not RUNNER and not os.environ.get("DIAGPIPE_SANITIZED")


class client:
    """Like an editor, it makes the progress tokens the server asks for,
    unless answer_progress is set to False."""

    def __init__(self, cwd=None, program=None, env=None):
        self.proc = subprocess.Popen(RUNNER + [program or LSP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd, env=env)
        self.inbox = queue.Queue()
        self.backlog = []
        self.next_id = 1
        self.answer_progress = True
        self.writing = threading.Lock()
        # Cleared, the client stops reading (between messages) and the
        # server's writes fill the pipe; park_after clears it once a message
        # matches.
        self.reading = threading.Event()
        self.reading.set()
        self.park_after = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        out = self.proc.stdout
        while True:
            self.reading.wait()
            header = b""
            while not header.endswith(b"\r\n\r\n"):
                c = out.read(1)
                if not c:
                    self.inbox.put(None)
                    return
                header += c
            length = int(header.split(b"Content-Length:")[1].split(b"\r\n")[0])
            message = json.loads(out.read(length))
            if self.answer_progress and message.get("method") == "window/workDoneProgress/create":
                try:
                    self.send({"jsonrpc": "2.0", "id": message["id"], "result": None})
                except (BrokenPipeError, ValueError):
                    pass
            self.inbox.put((time.monotonic(), message))
            if self.park_after is not None and self.park_after(message):
                self.park_after = None
                self.reading.clear()

    def raw(self, data):
        with self.writing:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()

    def send(self, message):
        body = json.dumps(message).encode()
        self.raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def request(self, method, params=None):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params or {}})
        return rid

    def notify(self, method, params=None):
        self.send({"jsonrpc": "2.0", "method": method, "params": params or {}})

    def next(self, timeout=10):
        item = self.inbox.get(timeout=timeout)
        if item is None:
            raise EOFError("the server closed its output")
        return item[1]

    def wait(self, match, timeout=20, seen=None):
        """The first message for which match() holds, of those not yet
        taken; the others stay for a later wait (and go to seen)."""
        for i, item in enumerate(self.backlog):
            if match(item[1]):
                del self.backlog[i]
                return item[1]
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no matching message")
            item = self.inbox.get(timeout=left)
            if item is None:
                raise EOFError("the server closed its output")
            if match(item[1]):
                return item[1]
            self.backlog.append(item)
            if seen is not None:
                seen.append(item)

    def response(self, rid, timeout=10):
        return self.wait(lambda m: m.get("id") == rid and "method" not in m, timeout)

    def initialize(self, root=None, options=None, utf8=False, progress=False):
        caps = {"general": {"positionEncodings": ["utf-8", "utf-16"] if utf8 else ["utf-16"]},
                "window": {"workDoneProgress": progress}}
        params = {"processId": os.getpid(), "capabilities": caps,
                  "rootUri": "file://" + root if root else None,
                  "initializationOptions": options}
        result = self.response(self.request("initialize", params))["result"]
        self.notify("initialized")
        return result

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            f.close()

    def exit_status(self, timeout=10):
        return self.proc.wait(timeout=timeout)


def is_publish(uri=None):
    return lambda m: m.get("method") == "textDocument/publishDiagnostics" and (
        uri is None or m["params"]["uri"] == uri)


def alive(pid):
    """Whether a process runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


def peak_memory(pid):
    """A process's peak resident memory, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        return int([l for l in f if l.startswith("VmHWM")][0].split()[1])


def checkout(test, files):
    """A folder with files (by name, with '/'), as test.root, and a client
    as test.c."""
    test.root = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-"))
    test.addCleanup(shutil.rmtree, test.root, True)
    for name, text in files.items():
        path = os.path.join(test.root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    test.c = client()
    test.addCleanup(test.c.close)


class workspace(unittest.TestCase):
    """A checkout with a file the build names in another case and through a
    DOS path, and a build script the tests write."""

    def setUp(self):
        checkout(self, {"src/main.asm": "mov ax, 1\nmov bx, 2 ; caf\u00e9 \U0001F600\nfoo\n",
                        "io.asm": "x\n"})

    def uri(self, rel):
        return "file://" + self.root + "/" + rel

    def script(self, body):
        with open(os.path.join(self.root, "build.sh"), "w") as f:
            f.write(body)

    def start(self, **settings):
        options = {"command": ["sh", "build.sh"], "pathMap": ["C:\\PROJ\\="]}
        options.update(settings)
        return self.c.initialize(self.root, {"diagpipe": options},
                                 utf8=settings.pop("utf8", False) if "utf8" in settings else False,
                                 progress=True)

    def pid(self, n):
        with open(os.path.join(self.root, f"pid.{n}")) as f:
            return int(f.read())

    def save(self):
        self.c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})


@unittest.skipIf(WINDOWS, "a POSIX shell script as the filter")
class broken_filter(unittest.TestCase):
    def test_a_broken_stream_is_said_and_the_build_stopped(self):
        # The server runs the diagpipe beside it: here, one that writes a
        # stream that breaks at once, and then never ends.
        folder = tempfile.mkdtemp(prefix="diagpipe-lsp-filter-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(LSP, os.path.join(folder, "diagpipe-lsp"))
        with open(os.path.join(folder, "diagpipe"), "w") as f:
            f.write("#!/bin/sh\nprintf 'ZQ#PIX'\nexec sleep 61.%d\n" % os.getpid())
        os.chmod(os.path.join(folder, "diagpipe"), 0o755)
        c = client(program=os.path.join(folder, "diagpipe-lsp"))
        self.addCleanup(c.close)
        c.initialize(folder, {"command": ["sleep", "60.%d" % os.getpid()]})
        c.notify("textDocument/didSave", {"textDocument": {"uri": "file://" + folder + "/x"}})
        m = c.wait(lambda m: m.get("method") == "window/showMessage", timeout=10)
        self.assertIn("bad stream from the filter: offset 5", m["params"]["message"])
        # The build is stopped as failed, and nothing came of it.
        m = c.wait(lambda m: m.get("method") == "window/showMessage", timeout=10)
        self.assertEqual(m["params"]["message"],
                         "diagpipe: the build failed with status 1 and no diagnostics")
        # Neither the build nor the filter is left running.
        time.sleep(0.2)
        self.assertFalse(running("60.%d" % os.getpid()))
        self.assertFalse(running("61.%d" % os.getpid()))
        # It goes on: a request is answered at once.
        self.assertIsNone(c.response(c.request("shutdown"), timeout=5)["result"])

    def test_a_stream_cut_short_is_said(self):
        # A filter that ends without the stream's end mark (here, the real
        # one's stream less its last byte) has not said all: the reader is
        # told that the stream has ended, and finds it broken.
        folder = tempfile.mkdtemp(prefix="diagpipe-lsp-filter-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(LSP, os.path.join(folder, "diagpipe-lsp"))
        real = os.path.join(os.path.dirname(os.path.abspath(LSP)), "diagpipe")
        with open(os.path.join(folder, "diagpipe"), "w") as f:
            f.write(f"#!/bin/sh\n'{real}' \"$@\" > '{folder}/whole'\n"
                    f"head -c $(($(wc -c < '{folder}/whole') - 1)) '{folder}/whole'\n")
        os.chmod(os.path.join(folder, "diagpipe"), 0o755)
        c = client(program=os.path.join(folder, "diagpipe-lsp"))
        self.addCleanup(c.close)
        c.initialize(folder, {"command": ["true"]})
        c.notify("textDocument/didSave", {"textDocument": {"uri": "file://" + folder + "/x"}})
        m = c.wait(lambda m: m.get("method") == "window/showMessage", timeout=10)
        self.assertIn("bad stream from the filter: offset ", m["params"]["message"])
        m = c.wait(lambda m: m.get("method") == "window/showMessage", timeout=10)
        self.assertEqual(m["params"]["message"],
                         "diagpipe: the build failed with status 1 and no diagnostics")


@unittest.skipIf(WINDOWS or RUNNER, "a POSIX shell script around the native filter")
class an_ended_builds_last_lists(unittest.TestCase):
    """An ended build's last lists go out a slice at a time, with the
    client's requests answered between slices.  A save or a shutdown that
    comes between two slices is to get the rest of the lists and the build's
    end first: not a new build that drops them and ends with its counts, nor
    an answer with the old build still talking after it."""

    def test_a_save_or_a_shutdown_between_the_slices(self):
        for then in ("save", "shutdown"):
            with self.subTest(then=then):
                self.between_slices(then)

    def between_slices(self, then):
        root = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-slices-"))
        self.addCleanup(shutil.rmtree, root, True)
        # x.asm's list is longer than a pipe holds; a.asm's fills the first
        # slice after the end, and b.asm is left for the next one.
        with open(os.path.join(root, "first.log"), "w") as f:
            f.writelines(f"x.asm(1) : error E{i}: x\r\n" for i in range(600))
        with open(os.path.join(root, "rest.log"), "w") as f:
            f.writelines(f"a.asm(1) : error E{i}: a\r\n" for i in range(2001))
            f.write("b.asm(1) : error E1: b\r\n")
        for name in ("x.asm", "a.asm", "b.asm"):
            open(os.path.join(root, name), "w").close()
        # The filter beside the server passes x.asm's part on, and the rest
        # once the test says go.
        folder = os.path.join(root, "bin")
        os.mkdir(folder)
        shutil.copy(LSP, os.path.join(folder, "diagpipe-lsp"))
        real = os.path.join(os.path.dirname(os.path.abspath(LSP)), "diagpipe")
        with open(os.path.join(folder, "diagpipe"), "w") as f:
            f.write(f"#!/bin/sh\ncd '{root}' || exit 1\necho $$ > filter.pid\ncat > /dev/null\n"
                    "{ cat first.log; i=0\n"
                    "  while [ ! -e go ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done\n"
                    f"  cat rest.log; }} | '{real}' \"$@\"\n")
        os.chmod(os.path.join(folder, "diagpipe"), 0o755)
        c = client(program=os.path.join(folder, "diagpipe-lsp"))
        self.addCleanup(c.close)
        c.initialize(root, {"diagpipe": {"command": ["true"], "maxPerFile": 5000}})
        # The client stops reading after this answer, before the build.
        c.park_after = lambda m: "id" in m and "method" not in m
        c.response(c.request("workspace/executeCommand", {"command": "no.such"}))
        c.notify("textDocument/didSave", {"textDocument": {"uri": "file://" + root + "/x.asm"}})
        pid_file = os.path.join(root, "filter.pid")
        end = time.monotonic() + 20
        while not os.path.exists(pid_file) and time.monotonic() < end:
            time.sleep(0.01)
        # The server is left writing x.asm's list meanwhile, so that the
        # rest of the stream and the build's end are all there once it reads
        # again: the build ends within one publishing interval.
        time.sleep(0.3)
        with open(pid_file) as f:
            pid = int(f.read())
        open(os.path.join(root, "go"), "w").close()
        while alive(pid) and time.monotonic() < end:
            time.sleep(0.01)
        whole_x = lambda m: is_publish("file://" + root + "/x.asm")(m) and len(m["params"]["diagnostics"]) == 600
        c.park_after = whole_x
        c.reading.set()
        c.wait(whole_x)
        # Now the server writes a.asm's list, with b.asm's still to come.
        time.sleep(0.3)
        ended = lambda m: m.get("method") == "window/logMessage" and "build ended" in m["params"]["message"]
        counts = "2602 errors, 0 warnings, 0 other messages in 3 files"
        if then == "save":
            c.notify("textDocument/didSave", {"textDocument": {"uri": "file://" + root + "/x.asm"}})
            c.reading.set()
            # The first build's end, or (had the save come before it ended)
            # the new one's: either has the build's counts.
            self.assertIn(counts, c.wait(ended)["params"]["message"])
        else:
            rid = c.request("shutdown")
            c.reading.set()
            self.assertIsNone(c.response(rid)["result"])
            said = [m for _, m in c.backlog]
            self.assertTrue(any(ended(m) and counts in m["params"]["message"]
                                or m.get("method") == "window/logMessage" and "stopped" in m["params"]["message"]
                                for m in said), "the build's end was not said before the answer")
            # Nothing more after the answer.
            c.backlog.clear()
            with self.assertRaises((TimeoutError, queue.Empty)):
                c.wait(lambda m: True, timeout=0.5)
            c.notify("exit")
            self.assertEqual(c.exit_status(), 0)


class lifecycle(unittest.TestCase):
    def test_order_status_and_errors(self):
        c = client()
        self.addCleanup(c.close)
        early = c.response(c.request("textDocument/hover"))
        self.assertEqual(early["error"]["code"], -32002)
        result = c.initialize()
        self.assertEqual(result["capabilities"]["positionEncoding"], "utf-16")
        self.assertEqual(result["capabilities"]["executeCommandProvider"]["commands"],
                         ["diagpipe.build", "diagpipe.cancel"])
        # Saves are what it acts on; changes and texts it does not want.
        self.assertEqual(result["capabilities"]["textDocumentSync"],
                         {"openClose": True, "change": 0, "save": {"includeText": False}})
        self.assertEqual(c.response(c.request("initialize"))["error"]["code"], -32600)
        self.assertEqual(c.response(c.request("no/such"))["error"]["code"], -32601)
        # The length after another header, with blanks behind it, counts as
        # well: the answer is the one to the request, and no complaint comes
        # before it.
        body = b'{"jsonrpc": "2.0", "id": 7777, "method": "no/such"}'
        c.raw(b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n"
              b"Content-Length: %d \t\r\n\r\n" % len(body) + body)
        self.assertEqual(c.next()["id"], 7777, "the answer is the next message")
        # Bad messages, each answered, and the server goes on.
        cases = [
            (b"{not json", -32700),
            (b'{"jsonrpc": "2.0", "id": 1, "method": "x", "params": {"s": "\xff\xfe"}}', -32700),
            (b"[" * 100000 + b"]" * 100000, -32700),
            (b'{"id": 7, "method": "shutdown"}', -32600),
            (b'[1, 2]', -32600),
            (b'{"jsonrpc": "2.0", "id": 8, "method": 5}', -32600),
            (b'{"jsonrpc": "2.0", "id": 9}', -32600),
            (b'{"jsonrpc": "2.0", "result": null}', -32600),
            # An id is a number or a string, and the number a whole one.
            (b'{"jsonrpc": "2.0", "id": 1.5, "method": "no/such"}', -32600),
            (b'{"jsonrpc": "2.0", "id": {"n": 1}, "method": "no/such"}', -32600),
            (b'{"jsonrpc": "2.0", "id": "req-1", "method": "no/such"}', -32601),
        ]
        for body, code in cases:
            c.raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
            m = c.wait(lambda m: "error" in m)
            self.assertEqual(m["error"]["code"], code, body[:40])
        # Headers without a length, with a bad one, and a body past the bound
        # (skipped as it streams in, never kept).
        c.raw(b"Content-Type: x\r\n\r\n")
        self.assertEqual(c.wait(lambda m: "error" in m)["error"]["code"], -32700)
        c.raw(b"Content-Length: 12x\r\n\r\n")
        self.assertEqual(c.wait(lambda m: "error" in m)["error"]["code"], -32700)
        # A header block of 8192 bytes still waits for its end; one byte
        # more is refused while it waits.
        body = b'{"jsonrpc": "2.0", "id": 4242, "method": "no/such"}'
        head = b"Content-Length: %d\r\nX-Pad: " % len(body)
        c.raw(head + b"p" * (8192 - len(head)))
        time.sleep(0.3)
        c.raw(b"\r\n\r\n" + body)
        self.assertEqual(c.next()["id"], 4242, "the answer is the next message")
        c.raw(head + b"p" * (8193 - len(head)))
        self.assertIn("longer than 8192", c.wait(lambda m: "error" in m)["error"]["message"])
        # The first part of the body comes with the header, so that some of
        # it is skipped from what was read with the header.
        huge = 64 << 20
        block = b" " * (1 << 20)
        c.raw(b"Content-Length: %d\r\n\r\n" % huge + block[:1000])
        self.assertIn("bytes", c.wait(lambda m: "error" in m)["error"]["message"])
        c.raw(block[1000:])
        for _ in range(huge // len(block) - 1):
            c.raw(block)
        if MEASURED:
            self.assertLess(peak_memory(c.proc.pid), 48 * 1024, "the refused body was kept")
        # Ignored: $/ notifications and cancellations; answered: what follows,
        # with nothing before it.
        c.notify("$/cancelRequest", {"id": 99})
        c.notify("$/setTrace", {"value": "off"})
        rid = c.request("shutdown")
        self.assertEqual(c.next(), {"jsonrpc": "2.0", "id": rid, "result": None})
        self.assertEqual(c.response(c.request("shutdown"))["error"]["code"], -32600)
        c.notify("exit")
        self.assertEqual(c.exit_status(), 0)

    def test_header_names_and_nesting_at_their_limits(self):
        c = client()
        self.addCleanup(c.close)
        c.initialize()
        # Each broken header is answered with what is wrong; the line end
        # behind the body it brought lets the next frame be found.
        cases = [
            (b"Xontent-Length: 4\r\n\r\n{}\r\n", "a header without Content-Length"),
            (b"Content-Length: 4\r\nbogus\r\n\r\n{}\r\n", "a header line without a colon"),
        ]
        for raw, what in cases:
            c.raw(raw)
            m = c.wait(lambda m: "error" in m)
            self.assertEqual(m["error"]["code"], -32700, raw)
            self.assertIn(what, m["error"]["message"], raw)
        # A length of 18 digits is read; one of 19 is not a number.
        body = b'{"jsonrpc": "2.0", "id": 4343, "method": "no/such"}'
        c.raw(b"Content-Length: %018d\r\n\r\n" % len(body) + body)
        self.assertEqual(c.next()["id"], 4343)
        c.raw(b"Content-Length: %019d\r\n\r\n" % len(body) + body + b"\r\n")
        self.assertIn("not a number", c.wait(lambda m: "error" in m)["error"]["message"])
        # 256 levels are read (and this array is no request); 257 are not.
        for depth, code in ((256, -32600), (257, -32700)):
            body = b"[" * depth + b"]" * depth
            c.raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
            m = c.wait(lambda m: "error" in m)
            self.assertEqual(m["error"]["code"], code, depth)
        self.assertIn("nested deeper than 256", m["error"]["message"])
        # Brackets in strings, an escaped quote among them, do not count;
        # those behind a string do.
        strings = {"jsonrpc": "2.0", "id": 4444, "method": "no/such",
                   "params": {"s": "\"" + "[" * 300, "t": "{" * 300}}
        c.send(strings)
        self.assertEqual(c.wait(lambda m: m.get("id") == 4444)["error"]["code"], -32601)
        # Depth counts, not how many: 300 arrays side by side are read.
        siblings = {"jsonrpc": "2.0", "id": 4646, "method": "no/such", "params": {"a": [[]] * 300}}
        c.send(siblings)
        self.assertEqual(c.wait(lambda m: m.get("id") == 4646)["error"]["code"], -32601)
        body = b'{"jsonrpc": "2.0", "id": 4545, "x": "y", "p": ' + b"[" * 257 + b"]" * 257 + b"}"
        c.raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        m = c.wait(lambda m: "error" in m)
        self.assertIn("nested deeper than 256", m["error"]["message"])
        self.assertIsNone(c.response(c.request("shutdown"))["result"])

    def test_exit_without_shutdown_and_a_closed_pipe(self):
        for how in ("exit", "close", "close after shutdown"):
            c = client()
            self.addCleanup(c.close)
            c.initialize()
            if how == "close after shutdown":
                c.response(c.request("shutdown"))
            if how == "exit":
                c.notify("exit")
            else:
                c.proc.stdin.close()
            self.assertEqual(c.exit_status(), 0 if how == "close after shutdown" else 1, how)

    @unittest.skipIf(WINDOWS, "/dev/full")
    def test_output_that_cannot_be_written_ends_with_status_1(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.Popen(RUNNER + [LSP], stdin=subprocess.PIPE, stdout=full,
                                    stderr=subprocess.DEVNULL)
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                           "params": {"processId": None, "capabilities": {}}}).encode()
        proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        proc.stdin.flush()
        self.assertEqual(proc.wait(timeout=10), 1)
        proc.stdin.close()

    def test_options(self):
        for args, status, words in ((["--help"], 0, b"Usage: diagpipe-lsp"),
                                    (["--version"], 0, b"diagpipe-lsp "),
                                    (["--stdio", "--version"], 0, b"diagpipe-lsp "),
                                    (["--bogus"], 1, b"")):
            run = subprocess.run(RUNNER + [LSP] + args, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=60)
            self.assertEqual(run.returncode, status, args)
            self.assertTrue(run.stdout.startswith(words), args)
            if status:
                self.assertIn(b"unknown option '--bogus'", run.stderr)

    def test_utf8_when_offered(self):
        c = client()
        self.addCleanup(c.close)
        self.assertEqual(c.initialize(utf8=True)["capabilities"]["positionEncoding"], "utf-8")


@unittest.skipIf(WINDOWS, "builds written for a POSIX shell")
class builds(workspace):
    def test_diagnostics_as_they_arrive_then_stale_ones_cleared(self):
        self.script("printf 'Assembling\\r\\nC:\\\\PROJ\\\\SRC\\\\MAIN.ASM(2) : error E100: undefined\\r\\n'\n"
                    "printf 'IO.ASM(1) : warning W2: odd\\r\\n'\n"
                    "sleep 2\n"
                    "printf 'src\\\\main.asm(9) : Fatal error A1000: x\\r\\n(3) : error no file\\r\\n'\n"
                    "exit 1\n")
        self.start()
        self.save()
        seen = []
        first = self.c.wait(is_publish(self.uri("src/main.asm")), seen=seen)
        # Live: the first publish holds only what the build printed before
        # its pause.
        self.assertEqual(len(first["params"]["diagnostics"]), 1)
        d = first["params"]["diagnostics"][0]
        self.assertEqual(d["range"], {"start": {"line": 1, "character": 0},
                                      "end": {"line": 1, "character": 19}})  # UTF-16 units
        self.assertEqual((d["severity"], d["code"], d["source"], d["message"]),
                         (1, "E100", "diagpipe", "error E100: undefined"))
        io = self.c.wait(is_publish(self.uri("io.asm")))
        self.assertEqual(io["params"]["diagnostics"][0]["severity"], 2)
        # The rest after the pause: both main.asm messages, the last clamped
        # to the file's last line; the one without a file is shown.
        shown = self.c.wait(lambda m: m.get("method") == "window/showMessage")
        self.assertIn("error no file", shown["params"]["message"])
        again = self.c.wait(is_publish(self.uri("src/main.asm")))
        self.assertEqual([x["range"]["start"]["line"] for x in again["params"]["diagnostics"]], [1, 2])
        self.assertEqual(again["params"]["diagnostics"][1]["code"], "A1000")
        end = self.c.wait(lambda m: m.get("method") == "$/progress" and m["params"]["value"]["kind"] == "end")
        self.assertEqual(end["params"]["value"]["message"],
                         "3 errors, 1 warning, 0 other messages in 2 files")

        # A second build names io.asm alone: main.asm is cleared at its end.
        self.script("printf 'io.asm(1) : warning W3: still\\r\\n'\n")
        self.save()
        cleared = self.c.wait(lambda m: is_publish(self.uri("src/main.asm"))(m))
        self.assertEqual(cleared["params"]["diagnostics"], [])
        def ended(m):
            return (m.get("method") == "window/logMessage"
                    and "build ended with status 0" in m["params"]["message"])
        self.c.wait(ended)
        # An ended build is said to end once.
        self.c.backlog.clear()  # what came before
        with self.assertRaises((TimeoutError, queue.Empty)):
            self.c.wait(lambda m: m.get("method") in ("window/showMessage", "window/logMessage"),
                        timeout=0.3)
        # Cleared once: a third build does not clear it again.
        self.save()
        seen = []
        self.c.wait(ended, seen=seen)
        self.assertFalse([m for _, m in seen if is_publish(self.uri("src/main.asm"))(m)])

    def test_progress_begins_reports_and_ends(self):
        self.script("printf 'io.asm(1) : error E1: x\\r\\n'\nsleep 0.5\nprintf 'io.asm(2) : warning W1: y\\r\\n'\n")
        self.start()
        self.c.answer_progress = False
        self.save()
        create = self.c.wait(lambda m: m.get("method") == "window/workDoneProgress/create")
        # Nothing uses the token before the client has made it.
        seen = []
        with self.assertRaises((TimeoutError, queue.Empty)):
            self.c.wait(lambda m: m.get("method") == "$/progress", timeout=0.3, seen=seen)
        self.c.send({"jsonrpc": "2.0", "id": create["id"], "result": None})
        kinds = []
        while "end" not in kinds:
            m = self.c.wait(lambda m: m.get("method") == "$/progress")
            self.assertEqual(m["params"]["token"], create["params"]["token"])
            kinds.append(m["params"]["value"]["kind"])
            if kinds == ["begin"]:
                # The client's progress button cancels it too.
                self.assertEqual(m["params"]["value"], {"kind": "begin", "title": "diagpipe",
                                                        "message": "sh build.sh",
                                                        "cancellable": True})
        self.assertEqual(kinds[0], "begin")
        self.assertIn("report", kinds)
        self.assertIn("1 error, 1 warning", m["params"]["value"]["message"])
        # A client that refuses the token gets no progress for that build.
        self.save()
        create = self.c.wait(lambda m: m.get("method") == "window/workDoneProgress/create")
        self.c.send({"jsonrpc": "2.0", "id": create["id"], "error": {"code": -32603, "message": "no"}})
        seen = []
        self.c.wait(lambda m: m.get("method") == "window/logMessage" and "ended" in m["params"]["message"],
                    seen=seen)
        self.assertFalse([m for _, m in seen if m.get("method") == "$/progress"])
        # A later build's title is its own command again, not added on.
        self.save()
        create = self.c.wait(lambda m: m.get("method") == "window/workDoneProgress/create")
        self.c.send({"jsonrpc": "2.0", "id": create["id"], "result": None})
        begin = self.c.wait(lambda m: m.get("method") == "$/progress"
                            and m["params"]["value"]["kind"] == "begin")
        self.assertEqual(begin["params"]["value"]["message"], "sh build.sh")

    def test_many_messages_are_coalesced_and_capped(self):
        self.script("awk 'BEGIN { for (i = 1; i <= 100000; i++) printf \"src/main.asm(%d) : error E%d: x\\r\\n\", i % 3 + 1, i }'\n")
        self.start(maxPerFile=50)
        before = peak_memory(self.c.proc.pid)
        saved = time.monotonic()
        self.save()
        times = []
        while True:
            m = self.c.wait(lambda m: is_publish(self.uri("src/main.asm"))(m)
                            or (m.get("method") == "$/progress" and m["params"]["value"]["kind"] == "end"))
            if m.get("method") == "$/progress":
                break
            times.append(time.monotonic())
            last = m
        # At most one publish per 100 ms while the build runs, and one at its
        # end.  The bound is on the count over the whole run, which a client
        # that is slow to read cannot make fail (gaps between arrivals can).
        ran = time.monotonic() - saved
        self.assertLessEqual(len(times), ran / 0.1 + 2, (len(times), ran))
        self.assertLess(len(times), 200)
        items = last["params"]["diagnostics"]
        self.assertEqual(len(items), 51)
        # Memory stays flat whatever the build's size (a sanitizer's own
        # allocator decides the figure there).
        if MEASURED:
            self.assertLess(peak_memory(self.c.proc.pid) - before, 16 * 1024)
        self.assertEqual(items[-1]["message"], "99950 more diagnostics of this file left out (maxPerFile 50)")
        # The note stands at the file's start, as information.
        self.assertEqual(items[-1]["range"], {"start": {"line": 0, "character": 0},
                                              "end": {"line": 0, "character": 0}})
        self.assertEqual(items[-1]["severity"], 3)

    def test_the_default_cap_is_1000_a_file(self):
        self.script("awk 'BEGIN { for (i = 1; i <= 1001; i++) printf \"src/main.asm(%d) : error E%d: x\\r\\n\", i, i }'\n")
        self.start()
        self.save()
        last = None
        # The build may end before its progress begins: its end is told by
        # the log, which comes after the last publish.
        while True:
            m = self.c.wait(lambda m: is_publish(self.uri("src/main.asm"))(m)
                            or (m.get("method") == "window/logMessage"
                                and "build ended" in m["params"]["message"]))
            if m.get("method") == "window/logMessage":
                break
            last = m
        items = last["params"]["diagnostics"]
        self.assertEqual(len(items), 1001)
        self.assertEqual(items[999]["code"], "E1000")
        self.assertEqual(items[-1]["message"], "1 more diagnostic of this file left out (maxPerFile 1000)")

    @unittest.skipUnless(MEASURED, "resident memory is the emulator's or the sanitizer's")
    def test_the_lists_memory_is_given_back_when_a_build_ends_or_is_stopped(self):
        # A server lives as long as the editor: what a build's lists held
        # goes back to the system when the build is over, not only to the
        # heap.  A hundred files of a thousand messages each.
        for i in range(100):
            open(os.path.join(self.root, f"f{i}.asm"), "w").close()
        resident = lambda: int([l for l in open(f"/proc/{self.c.proc.pid}/status")
                                if l.startswith("VmRSS")][0].split()[1])
        self.start(maxTotal=100000)
        before = resident()
        for how in ("cancelled", "ended"):
            with self.subTest(how=how):
                self.script("awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"f%d.asm(1) : error E%d: %0200d\\r\\n\", "
                            "i / 1000, i, i }'\n" + ("exec sleep 60\n" if how == "cancelled" else ""))
                self.save()
                if how == "cancelled":
                    self.c.wait(lambda m: is_publish(self.uri("f99.asm"))(m)
                                and len(m["params"]["diagnostics"]) == 1000, timeout=120)
                    self.c.request("workspace/executeCommand", {"command": "diagpipe.cancel"})
                self.c.wait(lambda m: m.get("method") == "window/logMessage"
                            and ("build " + how if how == "ended" else "stopped: " + how)
                            in m["params"]["message"], timeout=120)
                # The log goes out before the lists are let go: an answer
                # to a later request comes after.
                self.c.response(self.c.request("workspace/executeCommand", {"command": "no.such"}))
                # It held the lists (some 15 MiB), and gave them back.
                self.assertGreater(peak_memory(self.c.proc.pid) - before, 8 * 1024)
                self.assertLess(resident() - before, 4 * 1024)

    def test_a_build_that_prints_a_gibibyte(self):
        size = 1024 if MEASURED else 64
        # The output's last line is cut short; the diagnostic stands on a
        # line of its own behind it.  A build sees SIGPIPE as in a shell:
        # yes ends quietly, with nothing on standard error.
        self.script("awk '/^SigIgn/ { print $2 }' /proc/$$/status > ignored\n"
                    f"yes 'some build output that is no diagnostic at all' | head -c {size}M\n"
                    "printf '\\nio.asm(1) : error E1: at the end\\r\\n'\n")
        self.start()
        before = peak_memory(self.c.proc.pid)
        self.save()
        m = self.c.wait(is_publish(self.uri("io.asm")), timeout=240)
        self.assertEqual(m["params"]["diagnostics"][0]["code"], "E1")
        with open(os.path.join(self.root, "ignored")) as f:
            self.assertEqual(int(f.read(), 16) & (1 << 12), 0, "the build ignores SIGPIPE")
        if MEASURED:
            self.assertLess(peak_memory(self.c.proc.pid) - before, 16 * 1024)

    def test_a_new_save_cancels_the_running_build(self):
        self.script("echo $$ > pid.$(cat count 2>/dev/null || echo 0)\n"
                    "expr $(cat count 2>/dev/null || echo 0) + 1 > count\n"
                    "printf 'src/main.asm(1) : error E1: first\\r\\n'\nexec sleep 60\n")
        self.start()
        self.save()
        self.c.wait(is_publish(self.uri("src/main.asm")))
        first_pid = self.pid(0)
        self.save()
        self.c.wait(lambda m: m.get("method") == "window/logMessage" and "stopped" in m["params"]["message"])
        self.c.wait(is_publish(self.uri("src/main.asm")))
        self.assertFalse(alive(first_pid))
        second_pid = self.pid(1)
        # diagpipe.cancel stops a build that never ends, and only stops it.
        rid = self.c.request("workspace/executeCommand", {"command": "diagpipe.cancel"})
        self.assertIsNone(self.c.response(rid)["result"])
        self.c.wait(lambda m: m.get("method") == "window/logMessage" and "cancelled" in m["params"]["message"])
        # Each stopped build's progress ends too, saying why.
        for why in ("a new build replaces it", "cancelled"):
            self.c.wait(lambda m: m.get("method") == "$/progress" and m["params"]["value"] == {
                "kind": "end", "message": why})
        # A stopped build is over: nothing more is said of it.
        self.c.backlog.clear()  # what came before
        with self.assertRaises((TimeoutError, queue.Empty)):
            self.c.wait(lambda m: m.get("method") in ("window/showMessage", "window/logMessage"),
                        timeout=0.3)
        self.assertFalse(alive(second_pid))
        self.assertFalse(os.path.exists(os.path.join(self.root, "pid.2")))
        # A clean exit: where leaks are checked (sanitizer builds), a stopped
        # build's reader left behind would fail it.
        self.assertIsNone(self.c.response(self.c.request("shutdown"))["result"])
        self.c.notify("exit")
        self.assertEqual(self.c.exit_status(), 0)

    @unittest.skipUnless(FAULT_SHIM, "needs the fault shim (a native POSIX build)")
    def test_a_build_that_cannot_start(self):
        # No process can be made for the build, or for the filter once the
        # build runs: said as an error, with the system's reason, and the
        # build that did start is stopped.
        self.script("exec sleep 7919\n")
        for at in (1, 2):
            env = dict(os.environ, LD_PRELOAD=FAULT_SHIM, DIAGPIPE_FAULT=f"fork-eagain:{at}",
                       ASAN_OPTIONS="verify_asan_link_order=0")
            c = client(env=env)
            self.addCleanup(c.close)
            c.initialize(self.root, {"diagpipe": {"command": ["sh", "build.sh"]}})
            c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})
            m = c.wait(lambda m: m.get("method") == "window/showMessage")
            self.assertEqual(m["params"]["type"], 1, at)
            self.assertEqual(m["params"]["message"],
                             "diagpipe: the build cannot start: " + os.strerror(errno.EAGAIN))
            self.assertIsNone(c.response(c.request("shutdown"))["result"])
            time.sleep(0.2)
            self.assertFalse(running("7919"), at)

    # The build's shell inherits the preloaded shim, which a sanitized
    # build instruments: the shell could not load it there.
    @unittest.skipUnless(FAULT_SHIM and MEASURED,
                         "needs the fault shim in a native, unsanitized build")
    def test_a_build_that_runs_ahead_of_the_server_is_cancelled_whole(self):
        # Every fork returns late in the server: the process that leads the
        # build's group starts the build before the server has looked again,
        # so it must have made the group its own by then.
        self.script("sleep 7907 &\necho $! > pid.0\nprintf 'src/main.asm(1) : error E1: x\\r\\n'\nwait\n")
        env = dict(os.environ, LD_PRELOAD=FAULT_SHIM, DIAGPIPE_FAULT="fork-parent-late",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        c = client(env=env)
        self.addCleanup(c.close)
        c.initialize(self.root, {"diagpipe": {"command": ["sh", "build.sh"]}})
        c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})
        c.wait(is_publish(self.uri("src/main.asm")))
        started = self.pid(0)
        self.assertGreater(started, 1)
        self.addCleanup(lambda: alive(started) and os.kill(started, signal.SIGKILL))
        c.response(c.request("workspace/executeCommand", {"command": "diagpipe.cancel"}))
        c.wait(lambda m: m.get("method") == "window/logMessage" and "cancelled" in m["params"]["message"])
        end = time.monotonic() + 10
        while alive(started) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertFalse(alive(started), "what the build started was left running")

    def test_a_failed_build_with_diagnostics_logs_its_counts(self):
        # An error and a message without a severity word, then a failure:
        # the status and the counts go to the log, not a message that the
        # build gave no diagnostics.
        self.script("printf '*Warning* SRC\\\\MAIN.ASM(1) error E1: x\\r\\n"
                    "*Warning* SRC\\\\MAIN.ASM(2) odd\\r\\n'\nexit 3\n")
        self.start()
        self.save()
        m = self.c.wait(lambda m: m.get("method") in ("window/logMessage", "window/showMessage")
                        and "status 3" in m["params"]["message"])
        self.assertEqual(m["method"], "window/logMessage", m)
        self.assertEqual(m["params"]["type"], 3, m)  # information

    def test_a_build_that_closes_its_output_and_goes_on(self):
        # The stream ends long before the build does: the server answers
        # meanwhile, and says the status once the build has ended.
        self.script("printf 'src/main.asm(1) : error E1: early\\r\\n'\n"
                    "exec >&- 2>&-\nsleep 3\nexit 4\n")
        self.start()
        self.save()
        self.c.wait(is_publish(self.uri("src/main.asm")))
        rid = self.c.request("workspace/executeCommand", {"command": "no.such"})
        # The answer comes while the build still runs: before the message
        # that it ended, which says its status.
        ended = lambda m: m.get("method") == "window/logMessage" and "ended" in m["params"]["message"]
        seen = []
        answer = self.c.wait(lambda m: m.get("id") == rid or ended(m), seen=seen)
        self.assertEqual(answer.get("error", {}).get("code"), -32602, answer)
        m = self.c.wait(ended)
        self.assertIn("status 4: 1 error", m["params"]["message"])

    def test_names_outside_the_root_keep_their_place(self):
        elsewhere = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-elsewhere-"))
        self.addCleanup(shutil.rmtree, elsewhere, True)
        with open(os.path.join(elsewhere, "x.asm"), "w") as f:
            f.write("x\n")
        sibling = os.path.join(os.path.dirname(self.root), os.path.basename(self.root) + "-sib.asm")
        with open(sibling, "w") as f:
            f.write("s\n")
        self.addCleanup(os.remove, sibling)
        # Too large to be read for its lines' lengths.
        with open(os.path.join(self.root, "big.asm"), "wb") as f:
            f.truncate(9 << 20)
        # An absolute name names its own place, in one normal form however
        # it climbs; a relative name that climbs out of the root counts from
        # the root.  A name with a drive letter names no file here: it is
        # said without one.
        self.script(f"printf '{elsewhere}/odd/../x.asm(1) : error E1: outside\\r\\n"
                    "D:\\\\OTHER\\\\Y.ASM(2) : error E2: drive\\r\\n"
                    f"../{os.path.basename(sibling)}(3) : error E3: up\\r\\n"
                    "big.asm(2) : error E4: big\\r\\n'\n")
        self.start()
        self.save()
        m = self.c.wait(is_publish("file://" + elsewhere + "/x.asm"))
        self.assertEqual(m["params"]["diagnostics"][0]["message"], "error E1: outside")
        m = self.c.wait(lambda m: m.get("method") == "window/showMessage")
        self.assertEqual(m["params"], {"type": 1,
                                       "message": "diagpipe: D:\\OTHER\\Y.ASM:2: error E2: drive"})
        m = self.c.wait(is_publish("file://" + sibling))
        self.assertEqual(m["params"]["diagnostics"][0]["range"]["start"], {"line": 0, "character": 0})
        # A file that cannot be read is marked at its line's start.
        m = self.c.wait(is_publish(self.uri("big.asm")))
        self.assertEqual(m["params"]["diagnostics"][0]["range"],
                         {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 0}})

    def test_no_command_and_a_folder_that_is_no_folder_are_said(self):
        self.script("true\n")
        c = client()
        self.addCleanup(c.close)
        c.initialize(os.path.join(self.root, "build.sh"), {"diagpipe": {}})
        m = c.wait(lambda m: m.get("method") == "window/showMessage")
        self.assertEqual(m["params"]["type"], 1)
        self.assertIn("diagpipe: the workspace folder: ", m["params"]["message"])
        c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})
        m = c.wait(lambda m: m.get("method") == "window/showMessage")
        self.assertEqual((m["params"]["type"], m["params"]["message"]),
                         (2, "diagpipe: no build command is set (the setting diagpipe.command)"))

    def test_a_command_that_does_not_exist_and_bad_settings(self):
        self.start(command=["no-such-command-here"], maxPerFile=0, runOn="never",
                   encoding="no-such-code-page")
        # Wrong values are said, and leave the settings as they were.
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"command": 5, "pathMap": ["A=B", 5]}}})
        for words in ("command must be a list of words or a string", "pathMap must be"):
            m = self.c.wait(lambda m: m.get("method") == "window/showMessage"
                            and words in m["params"]["message"])
            self.assertEqual(m["params"]["type"], 1)  # an error
        for setting in ("runOn", "maxPerFile", "encoding"):
            self.c.wait(lambda m: m.get("method") == "window/showMessage"
                        and setting in m["params"]["message"])
        self.save()
        m = self.c.wait(lambda m: m.get("method") == "window/showMessage")
        self.assertEqual(m["params"]["message"], "diagpipe: the build cannot start: cannot run "
                         "no-such-command-here: " + os.strerror(errno.ENOENT))
        # A list replaces the list before it, word for word.  Status 127 is
        # the shell's for a command it cannot find.
        for status, said in ((5, "the build failed with status 5 and no diagnostics"),
                             (127, "the build command could not be run (status 127)")):
            self.c.notify("workspace/didChangeConfiguration",
                          {"settings": {"diagpipe": {"command": ["sh", "-c", f"exit {status}"]}}})
            self.save()
            m = self.c.wait(lambda m: m.get("method") == "window/showMessage")
            self.assertEqual(m["params"]["message"], "diagpipe: " + said)
        # Settings changed later: a build by request only, one diagnostic a
        # file (the least there is).
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"command": "printf 'C:\\\\PROJ\\\\IO.ASM(1) : error E9: s\\r\\n"
                                                            "C:\\\\PROJ\\\\IO.ASM(1) : error E8: t\\r\\n'",
                                                 "runOn": "request", "maxPerFile": 1}}})
        self.save()
        rid = self.c.request("workspace/executeCommand", {"command": "diagpipe.build"})
        self.c.response(rid)
        m = self.c.wait(is_publish())
        self.assertEqual(m["params"]["uri"], self.uri("io.asm"))
        items = m["params"]["diagnostics"]
        self.assertEqual([d.get("code") for d in items], ["E9", None])
        self.assertEqual(items[1]["message"],
                         "1 more diagnostic of this file left out (maxPerFile 1)")
        # A new path map holds from the next build on.
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"pathMap": ["C:\\PROJ\\IO.ASM=src/main.asm"]}}})
        self.c.response(self.c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
        m = self.c.wait(is_publish(self.uri("src/main.asm")))
        self.assertEqual([d.get("code") for d in m["params"]["diagnostics"]], ["E9", None])


    def whole(self, name):
        """Whether a file the build writes is there with its line end."""
        try:
            with open(os.path.join(self.root, name)) as f:
                return f.read().endswith("\n")
        except FileNotFoundError:
            return False

    def ended(self, seen=None):
        """The log line that says how the build ended."""
        return self.c.wait(lambda m: m.get("method") in ("window/logMessage", "window/showMessage")
                           and ("ended with status" in m["params"]["message"]
                                or "failed with status" in m["params"]["message"]
                                or "killed by signal" in m["params"]["message"]), seen=seen)

    def test_a_nul_in_the_output_harms_neither_the_build_nor_its_status(self):
        # The filter ends its input at the NUL; the build writes on (far
        # more than a pipe holds) and ends with its own status, not of a
        # broken pipe, and the diagnostic before the NUL is published.
        self.script("printf 'src/main.asm(1) : error E1: before\\r\\n\\000'\n"
                    "i=0; while [ $i -lt 2000 ]; do printf '%0200d\\n' $i; i=$((i+1)); done\n"
                    "printf 'src/main.asm(2) : error E2: after\\r\\n'\n"
                    "echo whole > done.txt\nexit 6\n")
        self.start()
        self.save()
        m = self.c.wait(is_publish(self.uri("src/main.asm")))
        self.assertEqual([d["message"] for d in m["params"]["diagnostics"]], ["error E1: before"])
        m = self.ended()
        self.assertEqual(m["params"]["message"], "diagpipe: the build ended with status 6: "
                         "1 error, 0 warnings, 0 other messages in 1 file")
        with open(os.path.join(self.root, "done.txt")) as f:
            self.assertEqual(f.read(), "whole\n")

    def test_utf16_output_gives_diagnostics_and_is_said_once(self):
        text = "src/main.asm(2) : error E2: wide\r\nsrc/main.asm(3) : warning W3: caf\u00e9\r\n"
        for name, data in (("le.txt", b"\xff\xfe" + text.encode("utf-16-le")),
                           ("be.txt", text.encode("utf-16-be"))):
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(data)
        self.start()
        for name, order in (("le.txt", "UTF-16LE"), ("be.txt", "UTF-16BE")):
            self.script(f"cat {name}\n")
            self.save()
            seen = []
            m = self.c.wait(is_publish(self.uri("src/main.asm")), seen=seen)
            self.assertEqual([d["message"] for d in m["params"]["diagnostics"]],
                             ["error E2: wide", "warning W3: caf\u00e9"], name)
            self.ended(seen)
            said = [i[1]["params"]["message"] for i in seen
                    if i[1].get("method") == "window/logMessage" and "UTF-16" in i[1]["params"]["message"]]
            self.assertEqual(len(said), 1, said)
            self.assertIn(order, said[0])
            self.c.backlog.clear()

    def test_a_build_killed_by_a_signal_says_which(self):
        self.script("kill -KILL $$\n")
        self.start()
        self.save()
        m = self.ended()
        self.assertEqual((m["method"], m["params"]["message"]),
                         ("window/showMessage",
                          "diagpipe: the build was killed by signal 9 and gave no diagnostics"))

    def test_a_build_that_reads_its_input_finds_it_empty(self):
        # Never the client's: the build would take its messages, and wait.
        self.script("cat >/dev/null\nprintf 'src/main.asm(1) : error E1: read %s\\r\\n' $?\n")
        self.start()
        self.save()
        m = self.c.wait(is_publish(self.uri("src/main.asm")))
        self.assertEqual([d["message"] for d in m["params"]["diagnostics"]], ["error E1: read 0"])
        self.assertIsNone(self.c.response(self.c.request("shutdown"))["result"])

    @unittest.skipIf(RUNNER, "signals to the server itself, not an emulator")
    def test_a_server_killed_leaves_no_build_running(self):
        # An editor that quits during a build: however the server ends,
        # the build and what it started end too.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(sig=sig.name):
                self.script(f"sleep 7937 & echo $! > pid.{sig.value}\nexec sleep 7937\n")
                c = client()
                self.addCleanup(c.close)
                c.initialize(self.root, {"diagpipe": {"command": ["sh", "build.sh"]}})
                c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})
                deadline = time.monotonic() + 30
                while not self.whole(f"pid.{sig.value}"):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
                left = self.pid(sig.value)
                self.assertTrue(alive(left))
                c.proc.send_signal(sig)
                self.assertEqual(c.exit_status(), -sig.value)
                deadline = time.monotonic() + 30
                while (alive(left) or running("7937")) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(alive(left))
                self.assertFalse(running("7937"))

    def test_a_filter_that_cannot_run_is_said_once_with_its_reason(self):
        # The server alone, no filter beside it nor on the PATH.
        folder = tempfile.mkdtemp(prefix="diagpipe-lsp-alone-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(LSP, os.path.join(folder, "diagpipe-lsp"))
        os.symlink(shutil.which("sh"), os.path.join(folder, "sh"))
        c = client(program=os.path.join(folder, "diagpipe-lsp"), env=dict(os.environ, PATH=folder))
        self.addCleanup(c.close)
        c.initialize(self.root, {"diagpipe": {"command": ["sh", "build.sh"]}})
        self.script("exit 1\n")
        c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})
        m = c.wait(lambda m: m.get("method") == "window/showMessage", timeout=30)
        self.assertEqual(m["params"]["message"], "diagpipe: the build cannot start: cannot run "
                         "diagpipe: " + os.strerror(errno.ENOENT))
        self.assertIsNone(c.response(c.request("shutdown"), timeout=30)["result"])
        # Nothing more is said of it: no stream cut short, no failed build.
        said = [i[1]["params"]["message"] for i in c.backlog
                if i[1].get("method") == "window/showMessage"]
        self.assertEqual(said, [])


@unittest.skipIf(WINDOWS, "a POSIX shell script as the build")
class workspace_folders(unittest.TestCase):
    def test_the_first_folder_is_the_root_and_its_uri_is_decoded(self):
        # A folder whose name needs escapes, upper and lower case ones, one
        # whose first digit is 0 (a TAB, where names may hold one), and a
        # '%' that is no escape; rootUri names another place.
        parent = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-folders-"))
        self.addCleanup(shutil.rmtree, parent, True)
        tab, tab_escape = ("", "") if WINDOWS else ("\t", "%09")
        root = os.path.join(parent, "a b,c;%zz" + tab)
        os.makedirs(os.path.join(root, "src"))
        with open(os.path.join(root, "src", "main.asm"), "w") as f:
            f.write("x\n")
        with open(os.path.join(root, "build.sh"), "w") as f:
            f.write("printf 'src/main.asm(1) : error E1: x\\r\\n'\n")
        uri = "file://" + parent + "/a%20b%2Cc%3b%zz" + tab_escape
        c = client()
        self.addCleanup(c.close)
        params = {"processId": None, "capabilities": {}, "rootUri": "file:///nonexistent",
                  "workspaceFolders": [{"uri": uri, "name": "w"}],
                  "initializationOptions": {"command": ["sh", "build.sh"]}}
        c.response(c.request("initialize", params))
        c.notify("initialized")
        c.notify("textDocument/didSave", {"textDocument": {"uri": uri + "/src/main.asm"}})
        m = c.wait(is_publish())
        self.assertEqual(urllib.parse.unquote(m["params"]["uri"]),
                         "file://" + os.path.join(root, "src", "main.asm"))


@unittest.skipUnless(WINDOWS, "the Windows build")
class windows_builds(unittest.TestCase):
    """Builds through cmd /c in jobs, under Wine, which shows the machine's
    root as drive Z:."""

    def setUp(self):
        checkout(self, {"src/main.asm": "mov ax, 1\r\nmov bx, 2\r\n",
                        "out.txt": "C:\\PROJ\\SRC\\MAIN.ASM(2) : error A2006: undefined symbol\r\n"})

    def uri(self, rel):
        return "file:///Z:" + self.root + "/" + rel

    def start(self, command):
        self.c.initialize("/Z:" + self.root, {"command": command, "pathMap": ["C:\\PROJ\\="]})

    def save(self):
        self.c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})

    def said(self, method, words, timeout=30):
        return self.c.wait(lambda m: m.get("method") == method and words in m["params"]["message"],
                           timeout=timeout)

    def test_a_build_through_cmd_then_a_failed_one_clears_it(self):
        self.start("type out.txt")
        self.save()
        m = self.c.wait(is_publish(), timeout=30)
        self.assertEqual(m["params"]["uri"], self.uri("src/main.asm"))
        d = m["params"]["diagnostics"][0]
        self.assertEqual((d["code"], d["severity"], d["range"]["start"]["line"],
                          d["range"]["end"]["character"]), ("A2006", 1, 1, 9))
        self.said("window/logMessage", "build ended with status 0")
        # A list is quoted for the program's own command line.
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"command": ["cmd.exe", "/c", "exit 3"]}}})
        self.save()
        m = self.c.wait(is_publish(), timeout=30)
        self.assertEqual((m["params"]["uri"], m["params"]["diagnostics"]), (self.uri("src/main.asm"), []))
        self.said("window/showMessage", "failed with status 3 and no diagnostics")

    def test_a_filter_that_cannot_run_is_said(self):
        # The server alone, without the filter beside it, and none on PATH.
        folder = tempfile.mkdtemp(prefix="diagpipe-lsp-alone-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(LSP, os.path.join(folder, "diagpipe-lsp.exe"))
        c = client(program=os.path.join(folder, "diagpipe-lsp.exe"))
        self.addCleanup(c.close)
        c.initialize("/Z:" + self.root, {"command": "type out.txt"})
        c.notify("textDocument/didSave", {"textDocument": {"uri": self.uri("src/main.asm")}})
        m = c.wait(lambda m: m.get("method") == "window/showMessage", timeout=30)
        self.assertIn("cannot run diagpipe: ", m["params"]["message"])
        # Nothing is left half started: the server goes on.
        self.assertIsNone(c.response(c.request("shutdown"), timeout=30)["result"])

    def test_no_such_program_and_a_build_that_never_ends_cancelled(self):
        self.start(["no-such-program-here"])
        self.save()
        m = self.said("window/showMessage", "cannot run no-such-program-here: ")
        # The system's reason, without the line end and full stop it comes with.
        self.assertRegex(m["params"]["message"], r"cannot run no-such-program-here: \w.*\w$")
        # The job takes the shell and what it started.
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"command": "ping -n 99917 127.0.0.1"}}})
        self.save()
        deadline = time.monotonic() + 30
        while not running("99917") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(running("99917"))
        rid = self.c.request("workspace/executeCommand", {"command": "diagpipe.cancel"})
        self.assertIsNone(self.c.response(rid, timeout=30)["result"])
        self.said("window/logMessage", "cancelled")
        deadline = time.monotonic() + 10
        while running("99917") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(running("99917"))
        self.assertIsNone(self.c.response(self.c.request("shutdown"), timeout=30)["result"])


def running(word):
    """Whether a live process has word in its command line."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if word.encode() in f.read():
                    return True
        except OSError:
            pass
    return False


def server_beside(filter_command):
    """A copy of the server with the filter command beside it, as the
    filter it runs."""
    folder = tempfile.mkdtemp(prefix="diagpipe-lsp-emulated-")
    server = os.path.join(folder, "diagpipe-lsp")
    shutil.copy(LSP, server)
    with open(os.path.join(folder, "diagpipe"), "w") as f:
        f.write(f"#!/bin/sh\nexec {filter_command} \"$@\"\n")
    os.chmod(os.path.join(folder, "diagpipe"), 0o755)
    return folder, server


class hostile_framing(unittest.TestCase):
    """A client whose framing breaks: each broken frame is answered with a
    parse error (id null), once, and the frame after it is found wherever
    it stands, so that the request behind it is answered."""

    NO_LENGTH = "a header without Content-Length"

    @staticmethod
    def framed(body, line_end=b"\r\n"):
        return b"Content-Length: %d" % len(body) + line_end * 2 + body

    @staticmethod
    def messages_in(data):
        """The messages of a server's whole output."""
        out = []
        while data:
            end = data.index(b"\r\n\r\n")
            length = int(data.split(b"Content-Length:")[1].split(b"\r\n")[0])
            out.append(json.loads(data[end + 4:end + 4 + length]))
            data = data[end + 4 + length:]
        return out

    def cases(self):
        """(what, the broken bytes before a request, the parse errors said)."""
        cut = json.dumps({"jsonrpc": "2.0", "id": 555, "method": "no/such"}).encode()
        return [
            ("a stray CR LF between frames", b"\r\n", [self.NO_LENGTH]),
            ("a stray LF between frames", b"\n", [self.NO_LENGTH]),
            ("leading garbage", b"x", [self.NO_LENGTH]),
            ("a garbage line", b"garbage\r\n", ["a header line without a colon"]),
            ("a Content-Length one too small",
             b"Content-Length: %d\r\n\r\n" % (len(cut) - 1) + cut,
             ["not JSON", self.NO_LENGTH]),
            ("a 20-digit length", b"Content-Length: %020d\r\n\r\n" % len(cut) + cut,
             ["a Content-Length that is not a number"]),
            ("a 19-digit length", b"Content-Length: %019d\r\n\r\n" % len(cut) + cut,
             ["a Content-Length that is not a number"]),
            ("a header line without a colon", b"Content-Length: 2\r\nbogus\r\n\r\n{}",
             ["a header line without a colon"]),
            ("X-Content-Length, whose body is not taken", b"X-Content-Length: 5\r\n\r\n{bad}",
             [self.NO_LENGTH]),
            ("a header block of 9000 bytes", b"X-Pad: " + b"p" * 9000,
             ["a header block longer than 8192 bytes"]),
            ("a blank before the colon", b"Content-Length : 2\r\n\r\n{}", [self.NO_LENGTH]),
        ]

    def answered(self, c, send, rid, errors, what):
        """Sends, then takes the answer to rid: with the parse errors before
        it, and no other answer."""
        seen = []
        send()
        m = c.wait(lambda m: m.get("id") == rid and "method" not in m, timeout=20, seen=seen)
        self.assertEqual(m["error"]["code"], -32601, what)
        said = [x[1] for x in seen if "method" not in x[1]]
        self.assertEqual(len(said), len(errors), (what, said))
        for message, words in zip(said, errors):
            self.assertIsNone(message["id"], what)
            self.assertEqual(message["error"]["code"], -32700, what)
            self.assertIn(words, message["error"]["message"], what)

    def request(self, c, line_end=b"\r\n"):
        rid = c.next_id
        c.next_id += 1
        body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": "no/such"}).encode()
        return rid, self.framed(body, line_end)

    def test_each_trigger_then_a_request_in_the_same_write(self):
        c = client()
        self.addCleanup(c.close)
        c.initialize()
        for what, broken, errors in self.cases():
            rid, good = self.request(c)
            self.answered(c, lambda: c.raw(broken + good), rid, errors, what)
        # Header lines ended by LF alone, or a mix, are taken.
        rid, good = self.request(c, b"\n")
        self.answered(c, lambda: c.raw(good), rid, [], "LF alone")
        rid = c.next_id
        c.next_id += 1
        body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": "no/such"}).encode()
        mixed = b"Content-Type: x\nContent-Length: %d\r\n\n" % len(body) + body
        self.answered(c, lambda: c.raw(mixed), rid, [], "a mix of line ends")
        # And after all of it, the end of the session.
        self.assertIsNone(c.response(c.request("shutdown"))["result"])
        c.notify("exit")
        self.assertEqual(c.exit_status(), 0)

    def test_each_trigger_then_a_request_split_across_writes(self):
        c = client()
        self.addCleanup(c.close)
        c.initialize()
        for what, broken, errors in self.cases():
            # The request comes later, split inside its header's name and
            # between its two line ends.
            rid, good = self.request(c)

            def send():
                c.raw(broken + good[:4])
                time.sleep(0.05)
                c.raw(good[4:good.index(b"\r\n") + 2])
                time.sleep(0.05)
                c.raw(good[good.index(b"\r\n") + 2:])
            self.answered(c, send, rid, errors, what)
        self.assertIsNone(c.response(c.request("shutdown"))["result"])

    def test_a_recoverable_error_then_a_request(self):
        c = client()
        self.addCleanup(c.close)
        c.initialize()
        for body, code in ((b"{not json", -32700), (b'{"id": 7, "method": "shutdown"}', -32600)):
            rid, good = self.request(c)
            c.raw(self.framed(body) + good)
            m = c.next()
            self.assertEqual(m["error"]["code"], code, body)
            self.assertEqual(c.next()["id"], rid, "the answer is the next message")
        self.assertIsNone(c.response(c.request("shutdown"))["result"])

    def test_the_reported_shell_repro(self):
        # Verbatim: garbage between the initialize and the shutdown frames.
        script = ("m() { printf 'Content-Length: %d\\r\\n\\r\\n%s' \"${#1}\" \"$1\"; }; "
                  "{ m '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"capabilities\":{}}}'; "
                  "printf x; m '{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"shutdown\"}'; "
                  "m '{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}'; sleep 1; } | \"$@\"")
        # The pipeline in a group of its own, so that a server that hangs
        # is stopped with it.
        run = subprocess.Popen(["sh", "-c", script, "sh"] + RUNNER + [LSP], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = run.communicate(timeout=60)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, 9)
                run.communicate()
        self.assertEqual(run.returncode, 0, err)
        said = self.messages_in(out)
        answers = {m["id"]: m for m in said if "method" not in m}
        self.assertIn("capabilities", answers[1]["result"])
        self.assertEqual(answers[2], {"jsonrpc": "2.0", "id": 2, "result": None})
        self.assertEqual(answers[None]["error"]["code"], -32700)
        self.assertIn(self.NO_LENGTH, answers[None]["error"]["message"])
        self.assertEqual([m.get("id") for m in said if "method" not in m], [1, None, 2])


if __name__ == "__main__":
    LSP = sys.argv[1]
    if os.environ.get("DIAGPIPE_FILTER"):
        copies, LSP = server_beside(os.environ["DIAGPIPE_FILTER"])
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=1)
    finally:
        if os.environ.get("DIAGPIPE_FILTER"):
            shutil.rmtree(copies, True)
