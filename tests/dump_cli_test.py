#!/usr/bin/env python3
"""diagpipe-dump as users and code-scanning services meet it: fingerprints
computed again from their definition, results capped for GitHub, names
that never point outside the source root, and the command line's refusals
and messages.  Usage: dump_cli_test.py DIAGPIPE DIAGPIPE-DUMP"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

DIAGPIPE = DUMP = ""
SIGNATURE = b"ZQ#PIP#OK\0"
END = b"\x7f"


def file_record(name):
    return b"\0" + name + b"\0"


def message_record(line, text, column=1):
    return b"\1" + struct.pack("<HH", line, column) + text + b"\0"


def word_hash(data):
    """The README's hash: FNV-1a over little-endian 8-byte words, then the
    bytes left over, then h ^= h >> 32."""
    prime, h, mask = 0x100000001B3, 0xCBF29CE484222325, (1 << 64) - 1
    whole = len(data) - len(data) % 8
    for i in range(0, whole, 8):
        h = ((h ^ int.from_bytes(data[i:i + 8], "little")) * prime) & mask
    for b in data[whole:]:
        h = ((h ^ b) * prime) & mask
    return h ^ (h >> 32)


def fingerprint(rule, name, text, before, name_length=None):
    """The README's fingerprint of a message with `before` identical ones
    (same rule, file and fingerprinted text) ahead of it."""
    if name_length is None:
        name_length = len(name)
    text = text[:max(0, 114 - name_length)]
    key = word_hash(rule + b"\0" + name + b"\0" + text)
    return "%016x" % word_hash(key.to_bytes(8, "little") + str(before).encode())


def run(args, data=b"", env=None):
    return subprocess.run([DUMP] + args, input=data, capture_output=True, env=env)


def sarif_prints(out):
    return [r["partialFingerprints"]["diagpipe/v1"]
            for r in json.loads(out)["runs"][0]["results"]]


def gitlab_prints(out):
    return [e["fingerprint"] for e in json.loads(out)]


def filtered(text):
    return subprocess.run([DIAGPIPE], input=text, capture_output=True, check=True).stdout


class fingerprints(unittest.TestCase):
    def test_values_follow_their_definition(self):
        # Keys of every length modulo 8 (the rule, the name and the text all
        # move it), first messages and up to a dozen repeats, a message
        # without a file, and a long name whose span is short.
        long_name = b"L" * 79
        messages = []  # (name, line, text, rule)
        for k in range(17):
            messages.append((b"A.ASM", 3, b"warning W1: " + b"y" * k, b"W1"))
        for repeat in range(12):
            messages.append((b"A.ASM", 10 + repeat, b"error E100: same", b"E100"))
            messages.append((b"", 1, b"Out of memory", b"diagpipe-message"))
        messages.append((b"sub\\B.ASM", 4, b"error: no code", b"diagpipe-error"))
        # Runs of one rule and file, broken by a name of the same length, and
        # by a rule and a name that trade a byte (the same key length).
        for name in (b"A.ASM", b"B.ASM", b"A.ASM", b"2A.ASM"):
            messages.append((name, 7, b"error E12: q", b"E12"))
            messages.append((name, 8, b"error E12: q", b"E12"))
        messages.append((b"12A.ASM", 9, b"error E: q", b"diagpipe-error"))
        messages.append((b"A.ASM", 9, b"error E122: q", b"E122"))
        # Names of one byte, one of them the rule's last.
        messages.append((b"X", 9, b"error E122: q", b"E122"))
        messages.append((b"2", 9, b"error E122: q", b"E122"))
        # A name that the one before it begins with.
        messages.append((b"A.ASMX", 9, b"error E12: q", b"E12"))
        messages.append((b"A.ASM", 9, b"error E12: q", b"E12"))
        # Rules of the same length, each way round.
        messages.append((b"A.ASM", 9, b"error E123: q", b"E123"))
        messages.append((b"A.ASM", 9, b"error E122: q", b"E122"))
        messages.append((long_name, 5, b"warning " + b"z" * 100, b"diagpipe-warning"))
        messages.append((long_name, 6, b"warning " + b"z" * 27 + b"-other", b"diagpipe-warning"))
        stream, current, want, seen = SIGNATURE, None, [], {}
        for name, line, text, rule in messages:
            if name != current:
                stream += file_record(name)
                current = name
            stream += message_record(line, text)
            key = (rule, name, text[:max(0, 114 - len(name))])
            want.append(fingerprint(rule, name, text, seen.get(key, 0)))
            seen[key] = seen.get(key, 0) + 1
        stream += END
        for form, prints in (("sarif", sarif_prints), ("gitlab", gitlab_prints)):
            out = run(["-f", form], stream)
            self.assertEqual(out.returncode, 0, (form, out.stderr))
            got = prints(out.stdout)
            self.assertEqual(len(got), len(want))
            for i, (g, w) in enumerate(zip(got, want)):
                self.assertEqual(g, w, f"{form} message {i}: {messages[i]}")
        # The long name's two texts agree in their span: told apart by count.
        self.assertNotEqual(want[-1], want[-2])

    def test_a_long_message_keeps_its_print_at_any_line(self):
        # Through the filter: each digit the line number gains takes one
        # byte from a long text, in both formats.  A path map that makes the
        # name longer or shorter changes the name in the key, not the span
        # of text, which the name in the stream sets.
        text = b"%warning " + b"the same long user warning, " * 8
        maps = [  # --path-map, or none; the name shown
            ([], None),
            (["--path-map", "dir\\=src/a/much/longer/folder"], b"src/a/much/longer/folder/"),
            (["--path-map=DIR\\="], b""),
        ]
        for name, shape in ((b"dir\\long.asm", b"NAME(LINE) : warning: " + text),
                            (b"DIR\\LONG.ASM", b"*Warning* NAME(LINE) " + text)):
            shape = shape.replace(b"NAME", name)
            for args, shown in maps:
                prints = set()
                key_name = name if shown is None else shown + name[4:]
                for line in (9, 10, 99, 100, 9999, 65535):
                    stream = filtered(shape.replace(b"LINE", b"%d" % line) + b"\r\n")
                    sarif = run(["-f", "sarif"] + args, stream)
                    result = json.loads(sarif.stdout)["runs"][0]["results"][0]
                    want = fingerprint(result["ruleId"].encode(), key_name,
                                       result["message"]["text"].encode(), 0, len(name))
                    for form, get in (("sarif", sarif_prints), ("gitlab", gitlab_prints)):
                        out = run(["-f", form] + args, stream)
                        self.assertEqual(out.returncode, 0, out.stderr)
                        got = get(out.stdout)
                        self.assertEqual(got, [want], (form, args, shape))
                        prints.add(got[0])
                self.assertEqual(len(prints), 1, (args, shape))

    def test_counts_start_afresh_past_12288_distinct_messages(self):
        # The counts are kept for 12288 distinct messages: the 12289th starts
        # them afresh, and the next 12288 fit again.
        def text(n):
            return b"warning W1: n%d" % n
        order = list(range(12288)) + [0, 12288, 0] + list(range(12289, 12289 + 12286)) + [12288]
        stream = SIGNATURE + file_record(b"A.ASM")
        for line, n in enumerate(order, 1):
            stream += message_record(line % 65535 + 1, text(n))
        out = run(["-f", "gitlab"], stream + END)
        self.assertEqual(out.returncode, 0, out.stderr)
        got = gitlab_prints(out.stdout)
        self.assertEqual(len(got), len(order))
        again = [i for i, n in enumerate(order) if n == 0]
        self.assertEqual(got[again[1]], fingerprint(b"W1", b"A.ASM", text(0), 1))  # still counted
        self.assertEqual(got[again[2]], fingerprint(b"W1", b"A.ASM", text(0), 0))  # afresh
        self.assertEqual(got[-1], fingerprint(b"W1", b"A.ASM", text(12288), 1))

    def test_messages_that_differ_only_at_their_end_differ(self):
        base = b"main.asm(%d) : warning W1: " + b"x" * 120
        lines = base % 1 + b"a\r\n" + base % 2 + b"b\r\n" + b"main.asm(3) : warning W1: short a\r\n" \
            + b"main.asm(4) : warning W1: short b\r\n"
        out = run(["-f", "sarif"], filtered(lines))
        prints = sarif_prints(out.stdout)
        self.assertEqual(len(prints), 4)
        self.assertEqual(len(set(prints)), 4)


class result_cap(unittest.TestCase):
    def stream(self, levels):
        words = {"e": b"error E1: x", "w": b"warning W1: y", "o": b"note"}
        body = b"".join(message_record(i % 60000 + 1, words[c]) for i, c in enumerate(levels))
        return SIGNATURE + file_record(b"A.ASM") + body + END

    def test_a_sarif_run_stays_within_githubs_limit(self):
        out = run(["-f", "sarif"], self.stream("w" * 29990 + "e" * 10))
        self.assertEqual(out.returncode, 0, out.stderr)
        run0 = json.loads(out.stdout)["runs"][0]
        self.assertEqual(len(run0["results"]), 25000)
        self.assertLessEqual(len(run0["tool"]["driver"]["rules"]), 25000)
        invocation = run0["invocations"][0]
        self.assertTrue(invocation["executionSuccessful"])
        notes = invocation["toolExecutionNotifications"]
        self.assertEqual(len(notes), 1)
        self.assertEqual(notes[0]["level"], "warning")
        line = ("5000 results left out past --max-results 25000 "
                "(10 errors, 4990 warnings, 0 other messages)")
        self.assertEqual(notes[0]["message"]["text"], line)
        self.assertEqual(out.stderr.decode().splitlines(), ["diagpipe-dump: " + line])
        # GitLab has no such limit: a report holds every message.
        out = run(["-f", "gitlab"], self.stream("w" * 29990 + "e" * 10))
        self.assertEqual((out.returncode, out.stderr), (0, b""))
        report = json.loads(out.stdout)
        self.assertEqual(len(report), 30000)
        self.assertEqual([e["severity"] for e in report[-11:]], ["minor"] + ["major"] * 10)

    def test_the_cap_in_each_form(self):
        stream = self.stream("ewoew")
        cases = [  # args, results shown, stderr line or None, status
            # "note" has no severity word: a warning unless --plain-level says else.
            (["-f", "sarif", "--max-results", "2"], 2,
             "3 results left out past --max-results 2 (1 error, 2 warnings, 0 other messages)", 0),
            (["-f", "sarif", "--max-results", "2", "--plain-level", "note"], 2,
             "3 results left out past --max-results 2 (1 error, 1 warning, 1 other message)", 0),
            (["-f", "gitlab", "--max-results", "2", "--plain-level=error"], 2,
             "3 results left out past --max-results 2 (2 errors, 1 warning, 0 other messages)", 0),
            (["-f", "sarif", "--max-results=5"], 5, None, 0),
            (["-f", "sarif", "--max-results", "6"], 5, None, 0),
            # The largest count, and leading zeros, which make no count larger.
            (["-f", "sarif", "--max-results", "999999999999999999"], 5, None, 0),
            (["-f", "gitlab", "--max-results", "0000000000000000000004"], 4,
             "1 result left out past --max-results 4 (0 errors, 1 warning, 0 other messages)", 0),
            (["-f", "sarif"], 5, None, 0),
            (["-f", "gitlab", "--max-results", "4"], 4,
             "1 result left out past --max-results 4 (0 errors, 1 warning, 0 other messages)", 0),
            (["-f", "gitlab"], 5, None, 0),
            # The gate sees every message, those left out too.
            (["-f", "sarif", "--max-results", "1", "--fail-on", "warning"], 1,
             "4 results left out past --max-results 1 (1 error, 3 warnings, 0 other messages)", 3),
        ]
        for args, shown, line, status in cases:
            out = run(args, stream)
            self.assertEqual(out.returncode, status, args)
            doc = json.loads(out.stdout)
            results = doc["runs"][0]["results"] if "sarif" in args else doc
            self.assertEqual(len(results), shown, args)
            err = out.stderr.decode().splitlines()
            self.assertEqual(err, [] if line is None else ["diagpipe-dump: " + line], args)
            if "sarif" in args:
                notes = doc["runs"][0]["invocations"][0].get("toolExecutionNotifications", [])
                self.assertEqual([n["message"]["text"] for n in notes],
                                 [] if line is None else [line], args)

    def test_a_broken_stream_notes_both(self):
        out = run(["-f", "sarif", "--max-results", "1"], self.stream("ew")[:-1])
        self.assertEqual(out.returncode, 2)
        notes = json.loads(out.stdout)["runs"][0]["invocations"][0]["toolExecutionNotifications"]
        self.assertEqual([n["level"] for n in notes], ["error", "warning"])
        # Standard error counts the results left out of a cut stream too, in
        # both forms that cap, after the defect.
        cut = self.stream("eww")[:-1]
        for form in ("sarif", "gitlab"):
            out = run(["-f", form, "--max-results", "1"], cut)
            self.assertEqual(out.returncode, 2, form)
            self.assertEqual(out.stderr.decode().splitlines(), [
                "diagpipe-dump: bad stream: offset %d: stream cut short: no end mark" % len(cut),
                "diagpipe-dump: 2 results left out past --max-results 1 "
                "(0 errors, 2 warnings, 0 other messages)"], form)

    def test_past_the_cap_on_rules_every_rule_named_is_defined(self):
        # 1024 codes fill the rules; then new codes, each repeated right
        # after itself (where the rule noted last is asked first), one of
        # them a warning's, and a known code again between them.
        texts = [b"error E%d: x" % n for n in range(1, 1025)]
        texts += [b"error E1025: y", b"error E1025: y", b"warning W7: z", b"warning W7: z",
                  b"error E5: known", b"error E1025: y", b"note", b"note"]
        stream = SIGNATURE + file_record(b"A.ASM")
        stream += b"".join(message_record(i % 60000 + 1, t) for i, t in enumerate(texts)) + END
        out = run(["-f", "sarif", "--max-results", "2000"], stream)
        self.assertEqual(out.returncode, 0, out.stderr)
        run0 = json.loads(out.stdout)["runs"][0]
        defined = [r["id"] for r in run0["tool"]["driver"]["rules"]]
        named = [r["ruleId"] for r in run0["results"]]
        self.assertEqual(len(defined), len(set(defined)))
        self.assertEqual(sorted(set(named) - set(defined)), [])
        self.assertEqual(named[1024:], ["diagpipe-error", "diagpipe-error", "diagpipe-warning",
                                        "diagpipe-warning", "E5", "diagpipe-error",
                                        "diagpipe-message", "diagpipe-message"])

    def test_bad_counts_and_forms_are_refused(self):
        for args in (["--max-results", "0"], ["--max-results", "-1"], ["--max-results", "1x"],
                     ["--max-results", ""], ["--max-results", "99999999999999999999"],
                     ["-f", "text", "--max-results", "5"], ["-f", "jsonl", "--max-results", "5"]):
            out = run(args, self.stream("e"))
            self.assertEqual(out.returncode, 1, args)
            self.assertEqual(out.stdout, b"", args)
            self.assertEqual(len(out.stderr.decode().splitlines()), 1, args)


class source_root(unittest.TestCase):
    def test_only_names_under_the_root_are_relative_to_it(self):
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "tree")
            os.makedirs(os.path.join(root, "src"))
            for path in (os.path.join(root, "src", "main.asm"), os.path.join(base, "secret.asm")):
                open(path, "w").close()
            names = [  # name, SARIF uri, SRCROOT, GitLab path
                (b"SRC\\MAIN.ASM", "src/main.asm", True, "src/main.asm"),
                (b"missing.asm", "missing.asm", True, "missing.asm"),
                (b"../secret.asm", "../secret.asm", False, "../secret.asm"),
                (b"src/../../secret.asm", "src/../../secret.asm", False, "src/../../secret.asm"),
                (b"/etc/passwd", "file:///etc/passwd", False, "/etc/passwd"),
                (b"", "diagpipe-no-file", True, "diagpipe-no-file"),
            ]
            stream = SIGNATURE
            for i, (name, *_) in enumerate(names):
                stream += file_record(name) + message_record(i + 1, b"error E1: x")
            stream += END
            sarif = run(["-f", "sarif", "--source-root", root], stream)
            gitlab = run(["-f", "gitlab", "--source-root", root], stream)
            self.assertEqual(sarif.returncode, 0, sarif.stderr)
            results = json.loads(sarif.stdout)["runs"][0]["results"]
            report = json.loads(gitlab.stdout)
            for (name, uri, based, path), result, entry in zip(names, results, report):
                where = result["locations"][0]["physicalLocation"]["artifactLocation"]
                self.assertEqual(where["uri"], uri, name)
                self.assertEqual(where.get("uriBaseId"), "SRCROOT" if based else None, name)
                self.assertEqual(entry["location"]["path"], path, name)
            # Without a root, no name has a base.
            plain = json.loads(run(["-f", "sarif"], stream).stdout)["runs"][0]["results"]
            for result in plain:
                self.assertNotIn("uriBaseId",
                                 result["locations"][0]["physicalLocation"]["artifactLocation"])


    def test_a_name_cut_at_79_bytes_is_completed(self):
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "tree")
            one = "src/" + "a" * 80 + "/inner/one.asm"
            two = "two/" + "b" * 80
            for path in (one, two + "/x.asm", two + "/y.asm", "../" + one):
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                open(os.path.join(root, path), "w").close()
            os.symlink(os.path.join(base, "src"), os.path.join(root, "out"))
            names = [  # the stream's name, the name shown
                (one[:79], one),                                  # the one file below
                (one[:79].upper(), one),                          # case ignored
                (one[:78], one[:78]),                             # shorter: never cut
                (two[:79], two[:79]),                             # two files: left as it came
                (("out/" + "a" * 80)[:79], ("out/" + "a" * 80)[:79]),  # a link out of the root
            ]
            stream = SIGNATURE
            for i, (name, _) in enumerate(names):
                stream += file_record(name.encode()) + message_record(i + 1, b"error E1: x")
            stream += END
            out = run(["--source-root", root], stream)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.decode().splitlines(),
                             ["%s:%d:1: error E1: x" % (shown, i + 1)
                              for i, (_, shown) in enumerate(names)])


class command_line(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.sound = os.path.join(self.dir.name, "sound.bin")
        with open(self.sound, "wb") as f:
            f.write(SIGNATURE + file_record(b"A.ASM") + message_record(1, b"error E1: x") + END)

    def test_refusals_say_one_line(self):
        cases = [  # args, what standard error must say
            (["--check=yes"], "diagpipe-dump: --check takes no value (see --help)"),
            (["--summary=1"], "diagpipe-dump: --summary takes no value (see --help)"),
            (["--help=x"], "diagpipe-dump: --help takes no value (see --help)"),
            (["--version=2"], "diagpipe-dump: --version takes no value (see --help)"),
            (["--fromat", "jsonl"], "diagpipe-dump: unknown option '--fromat'; did you mean '--format'?"),
            (["--versionxyz"], "diagpipe-dump: unknown option '--versionxyz'; did you mean '--version'?"),
            (["--versionwxyz"], "diagpipe-dump: unknown option '--versionwxyz' (see --help)"),
            (["--qqqqqqqq"], "diagpipe-dump: unknown option '--qqqqqqqq' (see --help)"),
            (["--format", "x\ny"], "diagpipe-dump: --format: 'x\\ny' is not one of text, jsonl, "
             "sarif, github, gitlab, junit (see --help)"),
            (["--color", "\x1b[31m"], "diagpipe-dump: --color: '\\x1B[31m' is not one of auto, "
             "always, never (see --help)"),
            (["--fail-on", "a\tb"], "diagpipe-dump: --fail-on: 'a\\tb' is not one of error, "
             "warning, never, new-error, new-warning (see --help)"),
            (["--plain-level", "info"], "diagpipe-dump: --plain-level: 'info' is not one of error, "
             "warning, note (see --help)"),
            (["--plain-level=Warning"], "diagpipe-dump: --plain-level: 'Warning' is not one of "
             "error, warning, note (see --help)"),
            (["--plain-level", ""], "diagpipe-dump: --plain-level: '' is not one of error, "
             "warning, note (see --help)"),
            (["--plain-levle", "note"], "diagpipe-dump: unknown option '--plain-levle'; did you "
             "mean '--plain-level'?"),
            (["--path-map", "=\r"], "diagpipe-dump: --path-map: '=\\r' is not FROM=TO with a FROM "
             "(see --help)"),
            (["--source-root", ""], "diagpipe-dump: --source-root: the directory's name is empty "
             "(see --help)"),
            (["--encoding="], "diagpipe-dump: --encoding: the code page's name is empty "
             "(see --help)"),
            # Past 18 digits a count is too large, however many leading zeros
            # stand before them; zeros alone are no count.
            (["--max-results", "18446744073709551615"], "diagpipe-dump: --max-results: "
             "'18446744073709551615' is too large; the largest is 999999999999999999 (see --help)"),
            (["--max-results=1000000000000000000"], "diagpipe-dump: --max-results: "
             "'1000000000000000000' is too large; the largest is 999999999999999999 (see --help)"),
            (["--max-results", "0000000000000000000000"], "diagpipe-dump: --max-results: "
             "'0000000000000000000000' is not a whole number from 1 on (see --help)"),
            (["--max-results", "-5"], "diagpipe-dump: --max-results: '-5' is not a whole number "
             "from 1 on (see --help)"),
            (["--source-root", "/no\nsuch"], "diagpipe-dump: --source-root: '/no\\nsuch' is not a "
             "directory"),
            (["/no/such\nfile"], "diagpipe-dump: /no/such\\nfile: No such file or directory"),
            (["--unknown\x7f"], "diagpipe-dump: unknown option '--unknown\\x7F' (see --help)"),
        ]
        for args, said in cases:
            out = run(args + ([] if any(a.startswith("/no") for a in args) else [self.sound]))
            self.assertEqual(out.returncode, 1, args)
            self.assertEqual(out.stdout, b"", args)
            self.assertEqual(out.stderr.decode().replace("\r", ""), said + "\n", args)

    def test_no_summary_for_a_run_that_read_nothing(self):
        for args in (["--summary", "/no/such/file"], ["--summary", "--encoding", "no-such-code-page"],
                     ["--summary", "--source-root", "/no/such/dir"], ["--summary", "/"]):
            out = run(args + ([] if "/" in args[-1] else [self.sound]))
            self.assertEqual(out.returncode, 1, args)
            lines = out.stderr.decode().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertNotIn("errors", lines[0], args)

    def test_the_gate_and_the_summary(self):
        streams = {
            "errors only": SIGNATURE + file_record(b"A") + message_record(1, b"error E1: x") + END,
            "file then none": SIGNATURE + file_record(b"A") + message_record(1, b"error x")
            + file_record(b"") + message_record(2, b"note") + file_record(b"A")
            + message_record(3, b"warning y") + END,
            # The message without a file comes first, and only there.
            "none then file": SIGNATURE + file_record(b"") + message_record(2, b"note")
            + file_record(b"A") + message_record(1, b"error x")
            + message_record(3, b"warning y") + END,
            "plain only": SIGNATURE + file_record(b"A") + message_record(1, b"Bad value") + END,
        }
        cases = [  # stream, args, status, standard error
            ("errors only", ["--fail-on", "warning"], 3, ""),
            ("errors only", ["--fail-on", "error"], 3, ""),
            ("errors only", ["--fail-on", "never"], 0, ""),
            # "note" has no severity word: a warning unless --plain-level says else.
            ("file then none", ["--summary"], 0,
             "diagpipe-dump: 1 error, 2 warnings, 0 other messages in 2 files\n"),
            ("none then file", ["--summary"], 0,
             "diagpipe-dump: 1 error, 2 warnings, 0 other messages in 2 files\n"),
            ("none then file", ["--summary", "--fail-on", "error"], 3,
             "diagpipe-dump: 1 error, 2 warnings, 0 other messages in 2 files\n"),
            ("file then none", ["--summary", "--plain-level", "note"], 0,
             "diagpipe-dump: 1 error, 1 warning, 1 other message in 2 files\n"),
            ("file then none", ["--summary", "--plain-level", "information"], 0,
             "diagpipe-dump: 1 error, 1 warning, 1 other message in 2 files\n"),
            ("file then none", ["--summary", "--plain-level", "error"], 0,
             "diagpipe-dump: 2 errors, 1 warning, 0 other messages in 2 files\n"),
            ("plain only", ["--fail-on", "warning"], 3, ""),
            ("plain only", ["--fail-on", "error"], 0, ""),
            ("plain only", ["--fail-on", "warning", "--plain-level", "note"], 0, ""),
            ("plain only", ["--fail-on", "error", "--plain-level", "error"], 3, ""),
            ("plain only", ["--fail-on", "never", "--plain-level", "error"], 0, ""),
        ]
        for name, args, status, err in cases:
            out = run(args + ["-f", "jsonl"], streams[name])
            self.assertEqual(out.returncode, status, (name, args))
            self.assertEqual(out.stderr.decode().replace("\r", ""), err, (name, args))
            self.assertEqual(len(out.stdout.splitlines()), 3 if " then " in name else 1)

    def test_the_plain_level_from_the_command_line(self):
        stream = SIGNATURE + file_record(b"A") + message_record(1, b"Bad value") + END
        cases = [  # args, SARIF level, GitLab severity, GitHub command
            ([], "warning", "minor", "::warning"),
            (["--plain-level", "error"], "error", "major", "::error"),
            (["--plain-level=warning"], "warning", "minor", "::warning"),
            (["--plain-level", "note"], "note", "info", "::notice"),
            (["--plain-level", "information"], "note", "info", "::notice"),
            # The last one given holds.
            (["--plain-level", "note", "--plain-level", "error"], "error", "major", "::error"),
        ]
        for args, level, severity, command in cases:
            sarif = json.loads(run(args + ["-f", "sarif"], stream).stdout)["runs"][0]
            self.assertEqual(sarif["results"][0]["level"], level, args)
            self.assertEqual(sarif["tool"]["driver"]["rules"][0]["defaultConfiguration"]["level"],
                             level, args)
            self.assertEqual(json.loads(run(args + ["-f", "gitlab"], stream).stdout)[0]["severity"],
                             severity, args)
            self.assertEqual(run(args + ["-f", "github"], stream).stdout,
                             command.encode() + b" file=A,line=1,col=1::Bad value\n", args)
        usage = run(["--help"]).stdout.decode()
        self.assertIn("--plain-level LEVEL", usage)

    def test_a_code_of_32_characters_is_a_rule(self):
        for code, rule in ((b"E" + b"1" * 31, "E" + "1" * 31), (b"E" + b"1" * 32, "diagpipe-error")):
            stream = SIGNATURE + file_record(b"A") + message_record(1, b"error " + code + b": x") + END
            report = json.loads(run(["-f", "gitlab"], stream).stdout)
            self.assertEqual(report[0]["check_name"], rule)
            sarif = json.loads(run(["-f", "sarif"], stream).stdout)["runs"][0]
            self.assertEqual(sarif["results"][0]["ruleId"], rule)
            self.assertEqual([r["id"] for r in sarif["tool"]["driver"]["rules"]], [rule])


def junit_report(testcase, out):
    """The suites of a JUnit report as (name, [(case, classname, kind, type,
    message, text)]), after checking that every count on a suite and on the
    root is what it holds."""
    root = ET.fromstring(out)
    testcase.assertEqual(root.tag, "testsuites")
    suites, totals = [], dict(tests=0, failures=0, errors=0, skipped=0)
    for suite in root:
        testcase.assertEqual(suite.tag, "testsuite")
        cases, counts = [], dict(tests=0, failures=0, errors=0, skipped=0)
        for case in suite:
            counts["tests"] += 1
            kind, type_, message, text = "passed", None, None, None
            for part in case:
                kind = part.tag
                type_, message, text = part.get("type"), part.get("message"), part.text
                if part.tag in ("failure", "error", "skipped"):
                    counts[{"failure": "failures", "error": "errors"}.get(part.tag, part.tag)] += 1
            cases.append((case.get("name"), case.get("classname"), kind, type_, message, text))
        testcase.assertEqual({k: int(suite.get(k)) for k in counts}, counts, suite.get("name"))
        for k in totals:
            totals[k] += counts[k]
        suites.append((suite.get("name"), cases))
    # The schema's root has no count of skipped tests.
    testcase.assertIsNone(root.get("skipped"))
    if root.get("tests") is not None:
        testcase.assertEqual({k: int(root.get(k)) for k in ("tests", "failures", "errors")},
                             {k: totals[k] for k in ("tests", "failures", "errors")})
    return suites, root


class junit(unittest.TestCase):
    def test_streams_as_suites_and_cases(self):
        a = file_record(b"A.ASM")
        err = message_record(12, b"error E100: undefined")
        warn = message_record(13, b"warning: near", 2)
        plain = message_record(14, b"Bad value")

        def failing(name, level, text, file=b"A.ASM", line=12, column=1):
            place = "%s:%d:%d" % (file.decode(), line, column)
            return (place + ": " + name, file.decode(), "failure", level, text,
                    "%s at %s: %s" % (level, place, text))

        cut = SIGNATURE + a + err + b"\1\5"
        cases = [  # what, stream, args, status, suites
            ("no messages", SIGNATURE + END, [], 0,
             [("diagpipe", [("no messages", "diagpipe", "passed", None, None, None)])]),
            ("one file, every level", SIGNATURE + a + err + warn + plain + END, [], 0,
             [("A.ASM", [failing("E100", "error", "error E100: undefined"),
                         failing("diagpipe-warning", "warning", "warning: near", line=13, column=2),
                         failing("diagpipe-message", "warning", "Bad value", line=14)])]),
            ("a note passes", SIGNATURE + a + plain + END, ["--plain-level", "note"], 0,
             [("A.ASM", [("A.ASM:14:1: diagpipe-message", "A.ASM", "system-out", None, None,
                          "note at A.ASM:14:1: Bad value")])]),
            ("plain errors", SIGNATURE + a + plain + END, ["--plain-level", "error"], 0,
             [("A.ASM", [failing("diagpipe-message", "error", "Bad value", line=14)])]),
            # A file that comes back has a suite for each run of its messages.
            ("files interleaved", SIGNATURE + a + err + file_record(b"B.ASM") + err + err + a + err
             + END, [], 0,
             [("A.ASM", [failing("E100", "error", "error E100: undefined")]),
              ("B.ASM", [failing("E100", "error", "error E100: undefined", b"B.ASM")] * 2),
              ("A.ASM", [failing("E100", "error", "error E100: undefined")])]),
            ("messages without a file", SIGNATURE + err + file_record(b"") + message_record(3, b"")
             + END, [], 0,
             [("diagpipe-no-file",
               [failing("E100", "error", "error E100: undefined", b"diagpipe-no-file"),
                failing("diagpipe-message", "warning", "(no message text)", b"diagpipe-no-file",
                        line=3)])]),
            # Cut inside a message: the one before it, and the stream's fault.
            ("a cut stream", cut, [], 2,
             [("A.ASM", [failing("E100", "error", "error E100: undefined")]),
              ("diagpipe", [("the message stream", "diagpipe", "error", "stream",
                             "bad stream: offset 46: stream cut short inside a message record",
                             "bad stream: offset 46: stream cut short inside a message record")])]),
            # Left out past the cap: skipped, and said on standard error too.
            ("results left out", SIGNATURE + a + err + warn + plain + END,
             ["--max-results", "1"], 0,
             [("A.ASM", [failing("E100", "error", "error E100: undefined")]),
              ("diagpipe", [("results left out", "diagpipe", "skipped", None, None,
                             "2 results left out past --max-results 1 (0 errors, 2 warnings, "
                             "0 other messages)")])]),
            # Markup, quotes, tabs, control bytes XML cannot hold, U+FFFF, and
            # bytes that are no UTF-8, in the name and the text.
            ("odd bytes", SIGNATURE + file_record(b'a&b<"c">\t.asm\xef\xbf\xbe')
             + message_record(1, b"error <&>\"'\t\x01\x1b[0m \xef\xbf\xbf\xff\x7f end") + END, [], 0,
             [('a&b<"c">\t.asm\ufffd',
               [('a&b<"c">\t.asm\ufffd:1:1: diagpipe-error', 'a&b<"c">\t.asm\ufffd',
                 "failure", "error",
                 "error <&>\"'\t\ufffd\ufffd[0m \ufffd\ufffd\x7f end",
                 "error at a&b<\"c\">\t.asm\ufffd:1:1: error <&>\"'\t\ufffd\ufffd[0m \ufffd\ufffd\x7f end")])]),
            ("cp850", SIGNATURE + file_record(b"\x8e.ASM") + message_record(5, b"error \x81ber")
             + END, ["--encoding", "cp850"], 0,
             [("\u00c4.ASM", [failing("diagpipe-error", "error", "error \u00fcber",
                                      "\u00c4.ASM".encode(), line=5)])]),
        ]
        for what, stream, args, status, want in cases:
            out = run(["-f", "junit"] + args, stream)
            self.assertEqual(out.returncode, status, (what, out.stderr))
            self.assertTrue(out.stdout.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n'))
            suites, root = junit_report(self, out.stdout)
            self.assertEqual(suites, want, what)
            # Every report this small has the root's totals.
            self.assertIsNotNone(root.get("tests"), what)
        # The cut stream's fault is said on standard error as well.
        self.assertIn(b"cut short", run(["-f", "junit"], cut).stderr)

    def test_long_reports_keep_memory_bounded_and_counts_exact(self):
        # A short report is held and has every count; one past the bound
        # goes out as it comes, its root without totals, and a long run of
        # one file is cut into several suites, each with its counts.
        long_text = b"warning W1: " + b"x" * 100
        for n, totals in ((400, True), (30000, False)):
            stream = SIGNATURE + file_record(b"A.ASM")
            stream += b"".join(message_record(i % 65535 + 1, long_text) for i in range(n)) + END
            out = run(["-f", "junit"], stream)
            self.assertEqual(out.returncode, 0, out.stderr)
            suites, root = junit_report(self, out.stdout)
            self.assertEqual(root.get("tests") is not None, totals, n)
            self.assertEqual(sum(len(cases) for _, cases in suites), n)
            self.assertTrue(all(name == "A.ASM" for name, _ in suites))
            self.assertEqual(len(suites) > 1, not totals, n)

    def test_the_command_line_knows_the_form(self):
        out = run(["--format", "junt"], SIGNATURE + END)
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stderr.decode().replace("\r", ""),
                         "diagpipe-dump: --format: 'junt' is not one of text, jsonl, sarif, "
                         "github, gitlab, junit; did you mean 'junit'?\n")
        self.assertIn("junit: a JUnit XML report", run(["--help"]).stdout.decode())
        # No cap unless one is asked for.
        stream = SIGNATURE + file_record(b"A") + message_record(1, b"error x") * 30000 + END
        suites, _ = junit_report(self, run(["-f", "junit"], stream).stdout)
        self.assertEqual(sum(len(cases) for _, cases in suites), 30000)


if __name__ == "__main__":
    DIAGPIPE, DUMP = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=1)
