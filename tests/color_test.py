#!/usr/bin/env python3
"""diagpipe-dump's --color under a real pseudo-terminal: auto colours a
terminal unless NO_COLOR is set or TERM is dumb, never a pipe; always and
never do as they say.  Usage: color_test.py DIAGPIPE-DUMP STREAM"""
import os
import pty
import subprocess
import sys

dump, stream = sys.argv[1], sys.argv[2]
BOLD = b"\x1b[1m"
RED = b"\x1b[1;31m"


def on_terminal(args, env):
    """Runs the dump with standard output on a pty; returns what it wrote."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(dump, [dump] + args + [stream], env)
    out = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the child has closed its side
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, f"{args}: status {status}"
    return out


def on_pipe(args, env):
    return subprocess.run([dump] + args + [stream], env=env, check=True,
                          stdout=subprocess.PIPE).stdout


base = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
term = dict(base, TERM="xterm")
cases = [
    ("auto on a terminal", on_terminal, [], term, True),
    ("auto on a terminal, TERM unset", on_terminal, [], base, True),
    ("auto on a terminal, NO_COLOR set", on_terminal, [], dict(term, NO_COLOR="1"), False),
    ("auto on a terminal, NO_COLOR empty", on_terminal, [], dict(term, NO_COLOR=""), False),
    ("auto on a dumb terminal", on_terminal, [], dict(base, TERM="dumb"), False),
    ("--color=never on a terminal", on_terminal, ["--color=never"], term, False),
    ("auto on a pipe", on_pipe, ["--color", "auto"], term, False),
    ("--color always on a pipe", on_pipe, ["--color", "always"], dict(term, NO_COLOR="1"), True),
]
failed = 0
for name, run, args, env, coloured in cases:
    out = run(args, env)
    has = BOLD in out and RED in out
    if has != coloured or b"E100: undefined symbol" not in out:
        print(f"{name}: {'no ' if coloured else ''}colour expected, got {out[:120]!r}",
              file=sys.stderr)
        failed += 1
print(f"{len(cases) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
