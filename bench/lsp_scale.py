#!/usr/bin/env python3
"""diagpipe-lsp under a large build: 1,000,000 messages over 10,000 files,
named round-robin (every message names the next file), in a workspace that
holds every file.  Reports, for the default total cap and for one that
holds every message: the server's memory per held diagnostic at its peak,
its memory once the build has ended (given back, or kept), and how long
requests sent every 10 ms while the build runs wait for their answers
(median, 99th percentile, maximum).
Usage: bench/lsp_scale.py [MESSAGES] [FILES]     (defaults: 1000000, 10000)
Builds the release programs first."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def memory(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int([l for l in f if l.startswith(field)][0].split()[1]) * 1024


class server:
    def __init__(self, program, cwd):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     cwd=cwd, bufsize=1 << 20)
        self.answers = {}
        self.ended = threading.Event()
        self.published = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    return
                if line == b"\r\n":
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            body = out.read(length)
            # Only what the bench needs is parsed whole.
            if body.startswith(b'{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics"'):
                self.published += 1
                continue
            m = json.loads(body)
            if "id" in m and "method" not in m:
                with self.lock:
                    self.answers[m["id"]] = time.monotonic()
            elif m.get("method") == "window/logMessage" and "build ended" in m["params"]["message"]:
                self.ended.set()

    def send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def run(program, root, command, max_total):
    s = server(program, root)
    s.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
            "params": {"processId": None, "rootUri": "file://" + root, "capabilities": {},
                       "initializationOptions": {"command": command, "runOn": "request",
                                                 "maxTotal": max_total}}})
    s.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    while 0 not in s.answers:
        time.sleep(0.01)
    before = memory(s.proc.pid, "VmRSS")
    s.send({"jsonrpc": "2.0", "id": 1, "method": "workspace/executeCommand",
            "params": {"command": "diagpipe.build"}})
    sent = {}
    rid = 2
    while not s.ended.is_set():
        sent[rid] = time.monotonic()
        s.send({"jsonrpc": "2.0", "id": rid, "method": "no/such"})
        rid += 1
        time.sleep(0.01)
    time.sleep(0.5)
    peak = memory(s.proc.pid, "VmHWM")
    after = memory(s.proc.pid, "VmRSS")
    waits = [(s.answers[i] - t) * 1000 for i, t in sent.items() if i in s.answers]
    s.send({"jsonrpc": "2.0", "id": rid, "method": "shutdown"})
    s.send({"jsonrpc": "2.0", "method": "exit"})
    s.proc.wait(timeout=60)
    return before, peak, after, waits, len(sent)


def main():
    messages = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    subprocess.run(["cmake", "--preset", "release"], cwd=TOP, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "--target", "diagpipe", "diagpipe-lsp"],
                   cwd=TOP, check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(TOP, "build", "release", "diagpipe-lsp")
    root = os.path.realpath(tempfile.mkdtemp(prefix="diagpipe-lsp-bench-"))
    try:
        for i in range(files):
            folder = os.path.join(root, "d%03d" % (i % 100))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%05d.asm" % i), "w") as f:
                f.write("".join("    mov ax, %d\n" % n for n in range(200)))
        log = os.path.join(root, "build.log")
        with open(log, "w") as f:
            for n in range(messages):
                i = n % files
                f.write("d%03d/f%05d.asm(%d) : error E%d: undefined symbol: LABEL_%d\r\n"
                        % (i % 100, i, n // files % 200 + 1, n % 7, n))
        command = ["cat", log]
        print(f"diagpipe-lsp: a build of {messages} messages over {files} files, round-robin;")
        print("requests sent every 10 ms while it runs.")
        print()
        print("| maxTotal | held | bytes per held diagnostic | after the build | answers: median | p99 | max |")
        print("|---|---|---|---|---|---|---|")
        for max_total in (100000, messages):
            before, peak, after, waits, count = run(program, root, command, max_total)
            held = min(messages, max_total)
            print(f"| {max_total} | {held} | {(peak - before) / held:.0f} "
                  f"| {after / 1048576:.1f} MiB (peak {peak / 1048576:.1f}) "
                  f"| {percentile(waits, 0.5):.1f} ms | {percentile(waits, 0.99):.1f} ms "
                  f"| {max(waits):.1f} ms ({len(waits)} of {count} answered) |")
    finally:
        shutil.rmtree(root, True)


if __name__ == "__main__":
    main()
