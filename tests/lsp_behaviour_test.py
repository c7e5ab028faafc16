#!/usr/bin/env python3
"""diagpipe-lsp's settings and behaviours as a user meets them: every
setting takes effect and a new value replaces the old, counts start afresh
for each build, plain messages take their severity from a setting, what is
said goes out with the right type, a build never reads the client's input,
nothing starts after shutdown, roots from every form a client gives, and
the progress a client can cancel.
Usage: lsp_behaviour_test.py DIAGPIPE-LSP"""
import os
import queue
import shutil
import sys
import tempfile
import time
import unittest

import lsp_test
from lsp_test import client, is_publish, checkout, WINDOWS


def said(kind, words=""):
    return lambda m: m.get("method") == kind and words in m["params"]["message"]


def build_messages(c):
    """Runs a build by request, and gives back every message from the
    request to the build's end."""
    c.backlog.clear()  # what came before
    c.response(c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
    # What came before the answer waits in the backlog.
    seen = list(c.backlog)
    c.backlog.clear()
    last = c.wait(ended, seen=seen)
    return [m for _, m in seen] + [last]


def ended(m):
    return (m.get("method") == "window/logMessage" and "build ended" in m["params"]["message"]
            or m.get("method") == "window/showMessage" and "the build failed" in m["params"]["message"])


@unittest.skipIf(WINDOWS, "builds written for a POSIX shell")
class settings_take_effect(unittest.TestCase):
    def setUp(self):
        checkout(self, {"src/main.asm": "a\n\u00e9\u00e9\n\u20ac\u20ac\u20ac\n\U0001F600\n",
                        "io.asm": "x\n", "b.asm": "y\n"})

    def uri(self, rel):
        return "file://" + self.root + "/" + rel

    def command(self, text):
        """A build that prints text (with printf's escapes)."""
        return ["printf", text]

    def build(self, **settings):
        """Sends settings, runs a build by request, and gives back every
        message up to the build's end."""
        if settings:
            self.c.notify("workspace/didChangeConfiguration", {"settings": {"diagpipe": settings}})
        return build_messages(self.c)

    def last_list(self, messages, rel):
        published = [m for m in messages if is_publish(self.uri(rel))(m)]
        self.assertTrue(published, (rel, messages))
        return published[-1]["params"]["diagnostics"]

    def test_plain_severity_and_what_is_said_without_a_file(self):
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request"}})
        # A fatal error before any file is named has none.
        text = ("**Fatal** Out of memory\\r\\n"
                "**Error** io.asm(1) Undefined symbol: FOO\\r\\n")
        # The default is a warning: published as severity 2, and a message
        # without a file logged as a warning.
        cases = [(None, 2, "window/logMessage", 2),
                 ("error", 1, "window/showMessage", 1),
                 ("information", 3, "window/logMessage", 3),
                 ("warning", 2, "window/logMessage", 2)]
        for setting, severity, where, message_type in cases:
            extra = {"plainSeverity": setting} if setting else {}
            messages = self.build(command=self.command(text), **extra)
            self.assertEqual(self.last_list(messages, "io.asm")[0]["severity"], severity, setting)
            no_file = [m for m in messages if m.get("method") == where
                       and "Out of memory" in m["params"]["message"]]
            self.assertEqual(len(no_file), 1, (setting, messages))
            self.assertEqual(no_file[0]["params"]["type"], message_type, setting)
            self.assertEqual(no_file[0]["params"]["message"], "diagpipe: line 1: Out of memory")
        # A wrong value is said, and the value before stays.
        messages = self.build(plainSeverity="hint")
        self.assertTrue([m for m in messages if said("window/showMessage", "plainSeverity must be")(m)])
        self.assertEqual(self.last_list(messages, "io.asm")[0]["severity"], 2)

    def test_a_message_with_a_severity_word_keeps_it(self):
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request", "plainSeverity": "error"}})
        text = "io.asm(1) : warning W1: w\\r\\n(2) : warning W2: no file\\r\\n"
        messages = self.build(command=self.command(text), plainSeverity="information")
        self.assertEqual(self.last_list(messages, "io.asm")[0]["severity"], 2)
        logged = {m["params"]["message"]: m["params"]["type"] for m in messages
                  if m.get("method") == "window/logMessage" and ": line " in m["params"]["message"]}
        # A warning without a file is a warning, whatever plain messages are.
        self.assertEqual(logged, {"diagpipe: line 2: warning W2: no file": 2})

    def test_each_setting_replaces_the_one_before(self):
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request"}})
        # encoding: a cp850 byte arrives as its character; back to UTF-8,
        # the same byte is no character and is replaced.
        messages = self.build(command=self.command("io.asm(1) : error E1: caf\\202\\r\\n"),
                              encoding="cp850")
        self.assertEqual(self.last_list(messages, "io.asm")[0]["message"], "error E1: caf\u00e9")
        messages = self.build(encoding="utf-8")
        self.assertEqual(self.last_list(messages, "io.asm")[0]["message"], "error E1: caf\ufffd")
        # A value that is no name is refused, and the code page before holds.
        self.build(encoding="cp850")
        for wrong in (5, ["latin1"], None, {}):
            messages = self.build(encoding=wrong)
            self.assertTrue([m for m in messages if said("window/showMessage", "encoding must be")(m)],
                            wrong)
            self.assertEqual(self.last_list(messages, "io.asm")[0]["message"], "error E1: caf\u00e9",
                             wrong)
        # Names are in the code page too: a name on disk in UTF-8 is found
        # from the tool's byte, and one whose bytes are those of the code
        # page is found as its bytes came.
        with open(os.path.join(self.root, "\u00e9.asm"), "w") as f:
            f.write("x\n")
        fd = os.open(os.path.join(os.fsencode(self.root), b"\x8a.asm"), os.O_CREAT | os.O_WRONLY)
        os.close(fd)
        messages = self.build(command=self.command("\\202.asm(1) : error E1: a\\r\\n"
                                                   "\\212.asm(1) : error E2: b\\r\\n"),
                              encoding="cp850")
        published = {m["params"]["uri"] for m in messages if is_publish()(m) and m["params"]["diagnostics"]}
        self.assertEqual(published, {self.uri("%C3%A9.asm"), self.uri("%8A.asm")})
        # maxPerFile: out-of-range values are refused and the cap before
        # holds; a new one replaces it.
        three = self.command("io.asm(1) : error E1: a\\r\\n" * 3)
        self.build(command=three, maxPerFile=2)
        for wrong in (0, -1, 1.5, "3", None):
            messages = self.build(maxPerFile=wrong)
            self.assertTrue([m for m in messages if said("window/showMessage", "maxPerFile must be")(m)],
                            wrong)
            # two, and one that says one more
            self.assertEqual(len(self.last_list(messages, "io.asm")), 3, wrong)
        items = self.last_list(self.build(maxPerFile=3), "io.asm")
        self.assertEqual(len(items), 3)
        self.assertNotIn("left out", items[-1]["message"])
        # command: an empty one is refused and the one before is kept.
        for wrong in ("", [], [""], ["make", 5]):
            messages = self.build(command=wrong)
            self.assertTrue([m for m in messages if said("window/showMessage", "command must be")(m)],
                            wrong)
            self.assertEqual(len(self.last_list(messages, "io.asm")), 3, wrong)

    def test_max_total_counts_across_files_and_is_said_once(self):
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request", "maxTotal": 3}})
        text = "".join(f"{f}(1) : error E{i}: x\\r\\n" for i, f in
                       enumerate(["io.asm", "b.asm", "io.asm", "b.asm", "src/main.asm", "io.asm"]))
        messages = self.build(command=self.command(text))
        held = {}
        for m in messages:
            if is_publish()(m):
                held[m["params"]["uri"]] = len(m["params"]["diagnostics"])
        self.assertEqual(held, {self.uri("io.asm"): 2, self.uri("b.asm"): 1})
        notes = [m["params"] for m in messages if said("window/showMessage", "maxTotal")(m)]
        self.assertEqual(notes, [{"type": 2, "message": "diagpipe: 3 more diagnostics left out (maxTotal 3)"}])
        # Counts start from zero for each build: every message counts, held
        # or not, and the next build counts its own.
        self.assertIn("6 errors", messages[-1]["params"]["message"])
        again = self.build(command=self.command("io.asm(1) : error E1: x\\r\\n"), maxTotal=100)
        self.assertIn("1 error, 0 warnings", again[-1]["params"]["message"])
        self.assertFalse([m for m in again if said("window/showMessage", "maxTotal")(m)])
        # A value that is no count is refused.
        messages = self.build(maxTotal=0)
        self.assertTrue([m for m in messages if said("window/showMessage", "maxTotal must be")(m)])

    def test_ranges_in_both_units_for_characters_of_every_width(self):
        text = "".join(f"src/main.asm({n}) : error E{n}: x\\r\\n" for n in (1, 2, 3, 4))
        for utf8, ends in ((False, [1, 2, 3, 2]), (True, [1, 4, 9, 4])):
            c = client()
            self.addCleanup(c.close)
            c.initialize(self.root, {"diagpipe": {"runOn": "request", "command": self.command(text)}},
                         utf8=utf8)
            items = [m for m in build_messages(c)
                     if is_publish(self.uri("src/main.asm"))(m)][-1]["params"]["diagnostics"]
            self.assertEqual([d["range"]["end"]["character"] for d in items], ends, utf8)
            self.assertEqual([d["range"]["start"]["line"] for d in items], [0, 1, 2, 3])

    def test_ranges_of_long_lines_among_short_ones(self):
        # Lengths past one byte, then past two, after short lines are kept.
        lengths = [3, 300, 1, 70000, 2, 255, 65536]
        with open(os.path.join(self.root, "wide.asm"), "w") as f:
            f.write("".join("x" * n + "\n" for n in lengths))
        text = "".join(f"wide.asm({n}) : error E{n}: x\\r\\n" for n in range(1, len(lengths) + 1))
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request", "command": self.command(text)}})
        items = self.last_list(build_messages(self.c), "wide.asm")
        self.assertEqual([d["range"]["end"]["character"] for d in items], lengths)


    def test_a_line_past_the_files_end_stands_on_its_last_line(self):
        # An empty file has one line, of no length; a final line end starts
        # no line of its own.
        files = {"empty.asm": ("", 0, 0), "ends.asm": ("ab\ncde\n", 1, 3),
                 "open.asm": ("ab\ncde", 1, 3), "blank.asm": ("ab\n\n", 1, 0)}
        for name, (content, _, _) in files.items():
            with open(os.path.join(self.root, name), "w") as f:
                f.write(content)
        text = "".join(f"{name}(9) : error E1: x\\r\\n" for name in files)
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request", "command": self.command(text)}})
        messages = build_messages(self.c)
        for name, (_, line, end) in files.items():
            (item,) = self.last_list(messages, name)
            self.assertEqual((item["range"]["start"]["line"], item["range"]["end"]["character"]),
                             (line, end), name)


@unittest.skipIf(WINDOWS, "builds written for a POSIX shell")
class what_starts_a_build(unittest.TestCase):
    def setUp(self):
        checkout(self, {"io.asm": "x\n",
                        "build.sh": "echo run >> runs.txt\ncat > input.txt\n"
                                    "printf 'io.asm(1) : error E1: x\\r\\n'\n"})

    def runs(self):
        try:
            with open(os.path.join(self.root, "runs.txt")) as f:
                return len(f.read().split())
        except FileNotFoundError:
            return 0

    def save(self):
        self.c.notify("textDocument/didSave", {"textDocument": {"uri": "file://" + self.root + "/io.asm"}})

    def quiet(self, seconds=0.5):
        """Nothing that says a build ended comes for a while."""
        with self.assertRaises((TimeoutError, queue.Empty)):
            self.c.wait(ended, timeout=seconds)

    def test_request_only_and_nothing_after_shutdown(self):
        self.c.initialize(self.root, {"diagpipe": {"command": ["sh", "build.sh"], "runOn": "request"}})
        self.save()
        self.quiet()
        self.assertEqual(self.runs(), 0)
        # The build's standard input is empty: it never takes the client's
        # bytes, and requests sent while it runs are all answered.
        self.c.response(self.c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
        answered = [self.c.response(self.c.request("no/such"))["error"]["code"] for _ in range(3)]
        self.c.wait(ended)
        self.assertEqual(answered, [-32601] * 3)
        with open(os.path.join(self.root, "input.txt"), "rb") as f:
            self.assertEqual(f.read(), b"")
        self.assertEqual(self.runs(), 1)
        self.c.response(self.c.request("shutdown"))
        self.save()
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"runOn": "save"}}})
        self.save()
        answer = self.c.response(self.c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
        self.assertEqual(answer["error"]["code"], -32600)
        self.quiet()
        self.assertEqual(self.runs(), 1)

    def test_start_and_save_with_settings_after_initialized(self):
        # As some clients do: no settings at the start, the command later.
        self.c.initialize(self.root, {"diagpipe": {"runOn": "startAndSave"}})
        self.quiet(0.3)
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"command": ["sh", "build.sh"]}}})
        self.c.wait(ended)
        self.assertEqual(self.runs(), 1)
        # Owed once: more settings start nothing.
        self.c.notify("workspace/didChangeConfiguration",
                      {"settings": {"diagpipe": {"command": ["sh", "build.sh"], "maxPerFile": 5}}})
        self.quiet()
        self.assertEqual(self.runs(), 1)


@unittest.skipIf(WINDOWS, "builds written for a POSIX shell")
class progress_and_roots(unittest.TestCase):
    def test_a_string_command_titles_progress_and_the_client_cancels_it(self):
        checkout(self, {"io.asm": "x\n"})
        command = "printf 'io.asm(1) : error E1: x\\r\\n'; sleep 30.%d" % os.getpid()
        self.c.initialize(self.root, {"diagpipe": {"command": command, "runOn": "request"}},
                          progress=True)
        self.c.response(self.c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
        begin = self.c.wait(lambda m: m.get("method") == "$/progress")
        self.assertEqual(begin["params"]["value"]["message"], command)
        self.assertTrue(begin["params"]["value"]["cancellable"])
        # Another token is not this build's.
        self.c.notify("window/workDoneProgress/cancel", {"token": "diagpipe-build-999"})
        with self.assertRaises((TimeoutError, queue.Empty)):
            self.c.wait(said("window/logMessage", "stopped"), timeout=0.5)
        self.c.notify("window/workDoneProgress/cancel", {"token": begin["params"]["token"]})
        end = self.c.wait(lambda m: m.get("method") == "$/progress" and m["params"]["value"]["kind"] == "end")
        self.assertEqual(end["params"]["value"]["message"], "cancelled")
        time.sleep(0.2)
        self.assertFalse(lsp_test.running("30.%d" % os.getpid()))

    def test_a_token_made_after_its_build_ended_starts_nothing(self):
        checkout(self, {"io.asm": "x\n"})
        self.c.answer_progress = False
        self.c.initialize(self.root, {"diagpipe": {"command": ["true"], "runOn": "request"}},
                          progress=True)
        self.c.response(self.c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
        create = self.c.wait(lambda m: m.get("method") == "window/workDoneProgress/create")
        self.c.wait(ended)
        self.c.send({"jsonrpc": "2.0", "id": create["id"], "result": None})
        with self.assertRaises((TimeoutError, queue.Empty)):
            self.c.wait(lambda m: m.get("method") == "$/progress", timeout=0.5)

    def test_roots_from_every_form_a_client_gives(self):
        parent = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-roots-"))
        self.addCleanup(shutil.rmtree, parent, True)
        root = os.path.join(parent, "a+b c")
        os.makedirs(root)
        with open(os.path.join(root, "m.asm"), "w") as f:
            f.write("x\n")
        command = ["printf", "m.asm(1) : error E1: x\\r\\n"]
        expected = "file://" + parent + "/a+b%20c/m.asm"
        forms = {
            # A '+' in a URI is a plus, never a space.
            "workspaceFolders": {"workspaceFolders": [{"uri": "file://" + parent + "/a+b%20c", "name": "w"}]},
            "rootUri": {"rootUri": "file://" + parent + "/a+b%20c"},
            # A plain path.
            "rootPath": {"rootPath": root},
            # None at all: the server's own folder.
            "none": {"rootUri": None},
        }
        for form, params in forms.items():
            c = client(cwd=root)
            self.addCleanup(c.close)
            params.update({"processId": None, "capabilities": {},
                           "initializationOptions": {"command": command, "runOn": "request"}})
            c.response(c.request("initialize", params))
            c.notify("initialized")
            c.response(c.request("workspace/executeCommand", {"command": "diagpipe.build"}))
            self.assertEqual(c.wait(is_publish())["params"]["uri"], expected, form)


@unittest.skipIf(WINDOWS, "builds written for a POSIX shell")
class long_names(unittest.TestCase):
    """The stream keeps 79 bytes of a name; a name cut inside a folder's
    name is completed when one file alone begins with it, and otherwise
    said without a file: never published to a folder or a missing file."""

    def test_cut_names_inside_and_outside_the_workspace(self):
        folder = "f" * 90
        checkout(self, {f"one/{folder}/a.asm": "x\n", f"two/{folder}/a.asm": "x\n",
                        f"two/{folder}b/b.asm": "x\n", "three.asm": "x\n"})
        elsewhere = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-cut-"))
        self.addCleanup(shutil.rmtree, elsewhere, True)
        # Lines are read up to 132 bytes: a shorter folder here.
        far = "g" * 60
        os.makedirs(os.path.join(elsewhere, far))
        with open(os.path.join(elsewhere, far, "far.asm"), "w") as f:
            f.write("x\n")
        names = {"one": f"one/{folder}/a.asm", "two": f"two/{folder}/a.asm",
                 "outside": f"{elsewhere}/{far}/far.asm", "folder": "one", "missing": "nothere.asm"}
        text = "".join(f"{name}({i + 1}) : error E{i}: {key}\\r\\n"
                       for i, (key, name) in enumerate(names.items()))
        self.c.initialize(self.root, {"diagpipe": {"runOn": "request", "command": ["printf", text]}})
        seen = build_messages(self.c)
        published = {m["params"]["uri"]: m["params"]["diagnostics"][0]["message"]
                     for m in seen if is_publish()(m)}
        self.maxDiff = None
        self.assertEqual(published, {
            "file://" + self.root + f"/one/{folder}/a.asm": "error E0: one",
            "file://" + elsewhere + f"/{far}/far.asm": "error E2: outside"})
        shown = sorted(m["params"]["message"].split(": error ")[1] for m in seen
                       if said("window/showMessage", ": error ")(m))
        # Two files begin with the cut name: neither is guessed.
        self.assertEqual(shown, ["E1: two", "E3: folder", "E4: missing"])


class answers(unittest.TestCase):
    def test_every_error_answer_carries_its_request_id_and_wide_messages_are_read(self):
        c = client()
        self.addCleanup(c.close)
        cases = [
            # Before initialize.
            ({"jsonrpc": "2.0", "id": 11, "method": "textDocument/hover"}, -32002),
            # Without "jsonrpc": "2.0", or with another version.
            ({"id": 12, "method": "shutdown"}, -32600),
            ({"jsonrpc": "1.0", "id": "x-13", "method": "shutdown"}, -32600),
            ({"jsonrpc": "2.0", "id": 14, "method": 5}, -32600),
            ({"jsonrpc": "2.0", "id": 15}, -32600),
        ]
        for message, code in cases:
            c.send(message)
            answer = c.wait(lambda m: "error" in m)
            self.assertEqual((answer["id"], answer["error"]["code"]), (message["id"], code), message)
        c.initialize()
        # Hundreds of objects side by side, each shallow, are no nesting.
        wide = {"jsonrpc": "2.0", "id": 16, "method": "no/such",
                "params": {"items": [{"a": {"b": 1}} for _ in range(500)]}}
        c.send(wide)
        answer = c.wait(lambda m: "error" in m)
        self.assertEqual((answer["id"], answer["error"]["code"]), (16, -32601))
        c.send({"jsonrpc": "2.0", "id": 17, "method": "workspace/executeCommand",
                "params": {"command": "no.such"}})
        answer = c.wait(lambda m: "error" in m)
        self.assertEqual((answer["id"], answer["error"]["code"]), (17, -32602))


if __name__ == "__main__":
    lsp_test.LSP = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=1)
