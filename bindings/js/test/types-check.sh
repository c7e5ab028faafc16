#!/bin/sh
# Type-checks hosts of the packed package with tsc (--strict, the package's
# declarations checked too) in the setups its users have: lib ["es2022"]
# alone, with neither the DOM's declarations nor Node's; Node's (@types/node);
# and the DOM's. Each host reads records from the sources its setup has (an
# async iterable, a Node stream, a web ReadableStream), and the misuses must
# be refused. TypeScript 5 and 7 from the npm registry, kept in CACHE-DIR.
# Usage: types-check.sh PACKAGE.tgz CACHE-DIR
set -eu
tgz=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cache=$(mkdir -p "$2" && cd "$2" && pwd)/typescript
for major in 5 7; do
    if [ ! -x "$cache/$major/node_modules/.bin/tsc" ]; then
        mkdir -p "$cache/$major"
        npm install --prefix "$cache/$major" --no-audit --no-fund --loglevel=error \
            "typescript@$major" "@types/node" >/dev/null
    fi
done
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
cd "$project"
npm init -y >/dev/null
npm install --no-audit --no-fund --loglevel=error "$tgz" >/dev/null

# What every setup has: async iterables, and a reader of its own making.
cat >common.ts <<'TS'
import { readRecords, readStream, StreamDefectError, ByteStreamSource } from 'diagpipe-reader';

async function* chunks(): AsyncGenerator<Uint8Array> {
    yield new Uint8Array([0x5a]);
}

const made: ByteStreamSource = {
    getReader: () => ({
        read: async () => ({ done: true as const }),
        releaseLock: () => {},
    }),
};

export async function common(): Promise<number> {
    let n = 0;
    for await (const r of readRecords(chunks(), { encoding: 'cp437' })) n += r.line + r.text.length;
    for await (const r of readRecords(made)) n += r.column;
    const raw = readStream(new Uint8Array(0), { raw: true });
    const bytes: Uint8Array | undefined = raw.records[0]?.text;
    const text = readStream(new Uint8Array(0));
    const name: string | undefined = text.records[0]?.file;
    try {
        n += text.defect?.offset ?? 0;
    } catch (e) {
        if (e instanceof StreamDefectError) n += e.defect.offset;
    }
    // @ts-expect-error: a string is no source of bytes
    readRecords('stream.bin');
    // @ts-expect-error: nor is a reader that yields strings
    readRecords({ getReader: () => ({ read: async () => ({ done: false as const, value: 'x' }), releaseLock() {} }) });
    // @ts-expect-error: raw records hold bytes, not strings
    const wrong: string | undefined = raw.records[0]?.text;
    return n + (bytes?.length ?? 0) + (name?.length ?? 0) + (wrong?.length ?? 0);
}
TS
cat >node.ts <<'TS'
import { createReadStream } from 'node:fs';
import { Readable } from 'node:stream';
import { ReadableStream as NodeWebStream } from 'node:stream/web';
import { readRecords } from 'diagpipe-reader';

export async function fromNode(): Promise<number> {
    let n = 0;
    for await (const r of readRecords(createReadStream('stream.bin'))) n += r.line;
    const web = Readable.toWeb(createReadStream('stream.bin')) as NodeWebStream<Uint8Array>;
    for await (const r of readRecords(web)) n += r.line;
    for await (const r of readRecords(new ReadableStream<Uint8Array>())) n += r.line;
    return n;
}
TS
cat >dom.ts <<'TS'
import { readRecords } from 'diagpipe-reader';

export async function fromFetch(): Promise<number> {
    let n = 0;
    const body = (await fetch('stream.bin')).body;
    if (body !== null) for await (const r of readRecords(body)) n += r.line;
    for await (const r of readRecords(new ReadableStream<Uint8Array>())) n += r.line;
    // @ts-expect-error: a stream of strings is no stream of bytes
    readRecords(new ReadableStream<string>());
    return n;
}
TS

checked=0
for major in 5 7; do
    for setup in bare node dom; do
        case $setup in
        bare) lib='"es2022"' types='[]' files='"common.ts"' ;;
        node) lib='"es2022"' types='["node"]' files='"common.ts", "node.ts"' ;;
        dom) lib='"es2022", "dom"' types='[]' files='"common.ts", "dom.ts"' ;;
        esac
        cat >tsconfig.json <<JSON
{
  "compilerOptions": {
    "target": "es2022", "module": "nodenext", "moduleResolution": "nodenext",
    "lib": [$lib], "types": $types, "typeRoots": ["$cache/$major/node_modules/@types"],
    "strict": true, "noEmit": true, "skipLibCheck": false
  },
  "files": [$files]
}
JSON
        "$cache/$major/node_modules/.bin/tsc" -p tsconfig.json || {
            echo "tsc $major: the package's types fail with lib [$lib] and types $types" >&2
            exit 1
        }
        checked=$((checked + 1))
    done
done
echo "the package's types check in $checked setups"
