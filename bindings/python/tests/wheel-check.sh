#!/bin/sh
# Builds the platform wheel and installs it as a user would: into a plain
# virtual environment (no system site-packages), offline, with nothing else
# on the machine's loader path.  The module must load the library the wheel
# carries, read a stream as diagpipe-dump does (--format jsonl), run as
# python3 -m diagpipe, and the wheel's tags must be this platform's.
# Usage: wheel-check.sh NATIVE-BUILD-DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target python_wheel >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    exit 1
}
set -- "$build"/python/dist/diagpipe-*.whl
[ $# -eq 1 ] && [ -f "$1" ] || { echo "no single wheel in $build/python/dist" >&2; exit 1; }
wheel=$1

/usr/bin/python3 -m venv "$work/venv"
python="$work/venv/bin/python"
"$python" -m pip install --quiet --no-index --disable-pip-version-check "$wheel"

# The tags: any Python 3, no ABI, this platform; and not a pure wheel.
"$python" - "$wheel" <<'PY'
import os, sys, sysconfig, zipfile
wheel = sys.argv[1]
name, version, python, abi, platform = os.path.basename(wheel)[:-4].split("-")
want = sysconfig.get_platform().replace("-", "_").replace(".", "_")
assert (python, abi, platform) == ("py3", "none", want), (python, abi, platform, want)
with zipfile.ZipFile(wheel) as z:
    meta = z.read(f"{name}-{version}.dist-info/WHEEL").decode()
    assert "Root-Is-Purelib: false" in meta, meta
    assert f"Tag: py3-none-{want}" in meta, meta
    assert any(n.endswith("/diagpipe/libdiagpipe-reader.so.0") for n in z.namelist()), z.namelist()
PY

printf 'Assembling\r\nmain.asm(12) : error E100: undefined symbol\r\nio.asm(7) : warning W2: odd\r\n(3) : error no file\r\n' |
    "$build/diagpipe" >"$work/stream.bin"
"$build/diagpipe-dump" --format jsonl "$work/stream.bin" >"$work/expected.jsonl"
"$build/diagpipe-dump" "$work/stream.bin" >"$work/expected.txt"
cd "$work"
env -u DIAGPIPE_READER_LIBRARY -u LD_LIBRARY_PATH "$python" - stream.bin expected.jsonl <<'PY'
import json, os, sys
import diagpipe
here = os.path.dirname(diagpipe.__file__)
assert os.path.dirname(diagpipe._lib._name) == here, (diagpipe._lib._name, here)
with open(sys.argv[1], "rb") as f:
    records, defect = diagpipe.read(f.read())
assert defect is None, defect
got = [{"file": r.decode_file(), "line": r.line, "column": r.column, "message": r.decode_text()}
       for r in records if r.kind == "message"]
with open(sys.argv[2]) as f:
    want = [json.loads(line) for line in f]
for w in want:
    w.setdefault("file", "")
assert got == want, (got, want)
print(f"{len(got)} messages read as diagpipe-dump reads them")
PY
env -u DIAGPIPE_READER_LIBRARY -u LD_LIBRARY_PATH "$python" -m diagpipe stream.bin >got.txt
cmp -s got.txt expected.txt || { echo "python -m diagpipe printed:"; cat got.txt; exit 1; } >&2
echo "the wheel installs offline into a plain venv and runs"
