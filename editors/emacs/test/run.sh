#!/bin/sh
# Walks next-error over diagpipe-dump's text form for the examples, the odd
# names and the texts that quote locations, in emacs --batch with the recipe
# loaded, and compares each entry with diagpipe-dump's JSON lines.
# Usage: run.sh NATIVE-BUILD-DIR
set -eu
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for input in "$root"/examples/*.txt "$root/tests/odd-names.txt" "$root/tests/quoted-locations.txt"; do
    "$bin/diagpipe" <"$input" >"$work/one.bin"
    "$bin/diagpipe-dump" "$work/one.bin" >>"$work/output.txt"
    "$bin/diagpipe-dump" --format jsonl --encoding latin1 "$work/one.bin" >>"$work/messages.jsonl"
done
# What each entry must be: messages with a file, their severity as SARIF's,
# names with each byte a character (latin1), as the test reads the output.
/usr/bin/python3 - "$work/messages.jsonl" >"$work/expected.txt" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    m = json.loads(line)
    if "file" not in m:
        continue
    level = "error" if m["message"].startswith(("error", "fatal")) else "warning"
    print(f"{m['file']}\t{m['line']}\t{m['column']}\t{level}")
PY
emacs --batch -Q -l "$here/../diagpipe.el" -l "$here/diagpipe-test.el" \
    "$work/output.txt" "$work/expected.txt"
