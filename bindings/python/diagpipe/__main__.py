"""python3 -m diagpipe [FILE]: shows a stream's messages as compiler-style
lines, as diagpipe-dump does (bytes passed through), reading FILE or
standard input as the stream arrives."""

import sys

from . import Reader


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
    out = sys.stdout.buffer
    reader = Reader()
    with source:
        while True:
            chunk = source.read1(65536) if hasattr(source, "read1") else source.read(65536)
            records = reader.feed(chunk) if chunk else reader.finish()
            for r in records:
                if r.kind != "message":
                    continue
                if r.file:
                    out.write(b"%s:%d:%d: " % (r.file, r.line, r.column))
                out.write(r.text + b"\n")
            out.flush()
            if not chunk or reader.defect is not None:
                break
    if reader.defect is not None:
        d = reader.defect
        print(f"diagpipe: bad stream: offset {d.offset}: {d.what}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
