#!/bin/sh
# Installs the module as a user would, offline with Debian's setuptools
# (pip install --no-build-isolation), into a fresh virtual environment, and
# runs python3 -m diagpipe on a stream that diagpipe writes.
# Usage: install-check.sh SOURCE-DIR NATIVE-BUILD-DIR SHARED-LIBRARY
set -eu
source=$(cd "$1" && pwd)
bin=$2
library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's Python, with its setuptools, whatever python3 comes first.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
cp -r "$source" "$work/src" # the build leaves its files beside the sources
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/src"
printf 'main.asm(12) : error E100: undefined symbol\r\nio.asm(7) : warning W2: odd\r\n' |
    "$bin/diagpipe" >"$work/stream.bin"
"$bin/diagpipe-dump" "$work/stream.bin" >"$work/expected.txt"
cd "$work"
DIAGPIPE_READER_LIBRARY=$library "$work/venv/bin/python" -m diagpipe stream.bin >got.txt
cmp -s got.txt expected.txt || { echo "python3 -m diagpipe printed:"; cat got.txt; exit 1; } >&2
echo "the module installs with pip and runs"
