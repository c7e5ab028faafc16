// The problemMatcher that the README gives for diagpipe-dump's text form,
// run as VS Code runs it (a JavaScript regexp, line by line) over the
// output for the examples and the odd names; each entry must match what
// diagpipe-dump's JSON lines say, and a message without a file no entry,
// also where its text quotes a location of its own.
// Usage: node --test editors/vscode   (DIAGPIPE_BIN_DIR: the programs' build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const bin = process.env.DIAGPIPE_BIN_DIR ?? join(root, 'build', 'dev');

// The README's tasks.json block, with the matcher in it.
function matcher() {
    const readme = readFileSync(join(root, 'README.md'), 'utf8');
    const block = /```jsonc?\n(\{\n\s*"version": "2\.0\.0"[\s\S]*?)\n```/.exec(readme);
    assert.ok(block, 'the README holds a tasks.json with a problemMatcher');
    return JSON.parse(block[1]).tasks[0].problemMatcher;
}

test('the README\'s problemMatcher reads every message of diagpipe-dump\'s text form', () => {
    const m = matcher();
    assert.equal(m.fileLocation[0], 'relative');
    const pattern = new RegExp(m.pattern.regexp);
    const inputs = readdirSync(join(root, 'examples')).filter((n) => n.endsWith('.txt'))
        .map((n) => join(root, 'examples', n))
        .concat([join(root, 'tests', 'odd-names.txt'), join(root, 'tests', 'quoted-locations.txt')]);
    let checked = 0;
    for (const input of inputs) {
        const stream = spawnSync(join(bin, 'diagpipe'), [], { input: readFileSync(input) }).stdout;
        // Each byte one character, on both sides: names are the tool's bytes.
        const text = spawnSync(join(bin, 'diagpipe-dump'), [], { input: stream }).stdout.toString('latin1');
        const json = spawnSync(join(bin, 'diagpipe-dump'), ['--format', 'jsonl', '--encoding', 'latin1'],
                               { input: stream, encoding: 'utf8' }).stdout;
        const lines = text.split('\n').filter((l) => l !== '');
        const messages = json.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
        assert.equal(lines.length, messages.length, input);
        messages.forEach((want, i) => {
            const got = pattern.exec(lines[i]);
            if (want.file === undefined) {
                assert.equal(got, null, `${input}: a message without a file is no entry: ${lines[i]}`);
                return;
            }
            assert.ok(got, `${input}: no entry for ${lines[i]}`);
            const p = m.pattern;
            assert.equal(got[p.file], want.file, lines[i]);
            assert.equal(Number(got[p.line]), want.line, lines[i]);
            assert.equal(Number(got[p.column]), want.column, lines[i]);
            assert.equal(got[p.message], want.message, lines[i]);
            const severity = got[p.severity] ?? m.severity;
            const level = /^(error|fatal error)/.test(want.message) ? 'error' : 'warning';
            assert.equal(severity, level, lines[i]);
            checked++;
        });
    }
    assert.ok(checked >= 20, `only ${checked} entries checked`);
});
