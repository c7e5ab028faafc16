// What the package's tests share: where the package and the native
// programs are, and what diagpipe-dump says of a stream.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '..', '..', '..');
export const packageDir = process.env.DIAGPIPE_JS_PACKAGE ?? join(root, 'build', 'wasm', 'package');
const binDir = process.env.DIAGPIPE_BIN_DIR ?? join(root, 'build', 'dev');
export const diagpipe = join(binDir, 'diagpipe');
export const dump = join(binDir, 'diagpipe-dump');
for (const program of [diagpipe, dump]) {
    if (!existsSync(program))
        throw new Error(`${program} is not there: the tests compare with the native programs; ` +
                        'run \'cmake --workflow --preset dev\' first, or set DIAGPIPE_BIN_DIR');
}

export const esm = await import(join(packageDir, 'index.mjs'));
export const cjs = createRequire(import.meta.url)(join(packageDir, 'index.cjs'));

// The filter's stream for a text.
export function filter(text) {
    const run = spawnSync(diagpipe, [], { input: text });
    if (run.status !== 0) throw new Error(`diagpipe: status ${run.status}`);
    return new Uint8Array(run.stdout);
}

// What diagpipe-dump makes of a stream: its messages (from --format jsonl)
// and its defect (from --check), in the shape the package gives them.
export function dumped(bytes) {
    const lines = spawnSync(dump, ['--format', 'jsonl'], { input: bytes, encoding: 'utf8' });
    const messages = lines.stdout.split('\n').filter((l) => l !== '').map((l) => {
        const o = JSON.parse(l);
        return { file: o.file ?? '', line: o.line, column: o.column, text: o.message };
    });
    const check = spawnSync(dump, ['--check'], { input: bytes, encoding: 'utf8' });
    let defect = null;
    if (check.status === 2) {
        const m = /^diagpipe-dump: bad stream: offset (\d+): (.*)\n$/.exec(check.stderr);
        if (m === null) throw new Error(`diagpipe-dump --check said: ${check.stderr}`);
        defect = { offset: Number(m[1]), what: m[2] };
    } else if (check.status !== 0) {
        throw new Error(`diagpipe-dump --check: status ${check.status}`);
    }
    return { messages, defect };
}

// The package's records in diagpipe-dump's terms.
export function messagesOf(records) {
    return records.filter((r) => r.kind === 'message')
        .map(({ file, line, column, text }) => ({ file, line, column, text }));
}

// A small generator of random numbers that a seed repeats.
export function random(seed) {
    let x = seed >>> 0;
    return (n) => {
        x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
        return x % n;
    };
}
