#!/bin/sh
# Installs the packed package into an empty project, as a user would, and
# runs a host that uses require and one that uses import on a stream that
# diagpipe writes.  Usage: install-check.sh PACKAGE.tgz NATIVE-BUILD-DIR
set -eu
tgz=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bin=$2
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
cd "$project"
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "$tgz" >/dev/null
printf 'main.asm(12) : error E100: undefined symbol\r\nio.asm(7) : warning W2: odd\r\n' |
    "$bin/diagpipe" >stream.bin
cat >host.cjs <<'JS'
const { readStream } = require('diagpipe-reader');
const { records, defect } = readStream(require('fs').readFileSync('stream.bin'));
if (defect) throw new Error(defect.what);
for (const r of records) if (r.kind === 'message') console.log(`${r.file}:${r.line}:${r.column}: ${r.text}`);
JS
cat >host.mjs <<'JS'
import { createReadStream } from 'node:fs';
import { readRecords } from 'diagpipe-reader';
for await (const r of readRecords(createReadStream('stream.bin', { highWaterMark: 5 })))
    if (r.kind === 'message') console.log(`${r.file}:${r.line}:${r.column}: ${r.text}`);
JS
"$bin/diagpipe-dump" stream.bin >expected.txt
node host.cjs >cjs.txt
node host.mjs >mjs.txt
cmp -s cjs.txt expected.txt || { echo "require host:"; cat cjs.txt; exit 1; } >&2
cmp -s mjs.txt expected.txt || { echo "import host:"; cat mjs.txt; exit 1; } >&2
[ ! -e node_modules/.bin ] || { echo "the package installed programs" >&2; exit 1; }
echo "npm package installs and runs through require and import"
