"""python3 -m diagpipe [FILE]: shows a stream's messages as compiler-style
lines, as diagpipe-dump does (bytes passed through), reading FILE or
standard input as the stream arrives."""

import os
import signal
import sys

from . import Reader


def quiet_on_a_closed_pipe():
    """Dies of SIGPIPE when the reader of standard output goes away, as cat
    and diagpipe-dump do: Python ignores the signal, which would turn
    `python3 -m diagpipe FILE | head -1` into a traceback."""
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)


def output_failed(error):
    """One line and status 1 for a write that failed (a full disk, or a
    closed pipe where there is no SIGPIPE); standard output then goes to
    the null device, so that the interpreter's own flush at exit cannot
    fail again with a traceback."""
    reason = os.strerror(error.errno) if error.errno else str(error)
    print(f"diagpipe: standard output: {reason}", file=sys.stderr)
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (OSError, ValueError):
        pass
    return 1


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        print("usage: python3 -m diagpipe [FILE]", file=sys.stderr)
        return 1
    name = argv[1] if len(argv) == 2 and argv[1] != "-" else None
    try:
        source = open(name, "rb") if name else sys.stdin.buffer
    except OSError as e:
        print(f"diagpipe: {name}: {e.strerror}", file=sys.stderr)
        return 1
    quiet_on_a_closed_pipe()
    out = sys.stdout.buffer
    reader = Reader()
    with source:
        while True:
            chunk = source.read1(65536) if hasattr(source, "read1") else source.read(65536)
            records = reader.feed(chunk) if chunk else reader.finish()
            try:
                for r in records:
                    if r.kind != "message":
                        continue
                    if r.file:
                        out.write(b"%s:%d:%d: " % (r.file, r.line, r.column))
                    out.write(r.text + b"\n")
                out.flush()
            except OSError as e:
                return output_failed(e)
            if not chunk or reader.defect is not None:
                break
    if reader.defect is not None:
        d = reader.defect
        print(f"diagpipe: bad stream: offset {d.offset}: {d.what}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
