// The package against diagpipe-dump on the same streams: the examples, the
// odd names, the reader's fuzz seeds and every cut of a sound stream; then
// splits, options, and calls out of order.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';

import { cjs, dumped, esm, filter, messagesOf, random, root } from '../support/testing.mjs';

const streams = [];
for (const name of readdirSync(join(root, 'examples')).filter((n) => n.endsWith('.txt')))
    streams.push([name, filter(readFileSync(join(root, 'examples', name)))]);
streams.push(['odd-names', filter(readFileSync(join(root, 'tests', 'odd-names.txt')))]);
for (const name of readdirSync(join(root, 'fuzz', 'corpus', 'reader')))
    streams.push([`seed ${name}`, new Uint8Array(readFileSync(join(root, 'fuzz', 'corpus', 'reader', name)))]);

function check(name, bytes, api) {
    const want = dumped(bytes);
    const got = api.readStream(bytes);
    assert.deepEqual(messagesOf(got.records), want.messages, name);
    if (want.defect === null) {
        assert.equal(got.defect, null, name);
    } else {
        assert.equal(got.defect.offset, want.defect.offset, name);
        assert.equal(got.defect.what, want.defect.what, name);
    }
}

test('records and defects are diagpipe-dump\'s, through import and require', () => {
    for (const [name, bytes] of streams) {
        check(name, bytes, esm);
        check(name, bytes, cjs);
    }
});

test('every cut of a sound stream is a defect, as diagpipe-dump says', () => {
    const sound = streams[0][1];
    assert.equal(esm.readStream(sound).defect, null);
    for (let n = 0; n < sound.length; n++) {
        const cut = sound.subarray(0, n);
        const got = esm.readStream(cut);
        assert.equal(got.defect?.cutShort, true, `cut at ${n}`);
        check(`cut at ${n}`, cut, esm);
    }
});

test('a stream fed a byte at a time or in random splits gives the same records', () => {
    const next = random(7);
    for (const [name, bytes] of streams) {
        const whole = esm.readStream(bytes);
        for (const split of ['bytes', 'random']) {
            const reader = new esm.StreamReader();
            const records = [];
            for (let at = 0; at < bytes.length;) {
                const n = split === 'bytes' ? 1 : 1 + next(40);
                records.push(...reader.feed(bytes.subarray(at, at + n)));
                at += n;
            }
            records.push(...reader.finish());
            assert.deepEqual(records, whole.records, `${name}, ${split}`);
            assert.deepEqual(reader.defect, whole.defect, `${name}, ${split}`);
            assert.equal(reader.ended, whole.defect === null, `${name}, ${split}`);
        }
    }
});

test('file records, offsets and a message before any file', () => {
    const bytes = new Uint8Array([...Buffer.from('ZQ#PIP#OK\0'), 1, 3, 0, 1, 0, ...Buffer.from('x\0'),
                                  0, ...Buffer.from('A.ASM\0'), 1, 0x2c, 1, 2, 0, 0, 0x7f]);
    const { records, defect } = esm.readStream(bytes);
    assert.equal(defect, null);
    assert.deepEqual(records, [
        { kind: 'message', offset: 10, file: '', line: 3, column: 1, text: 'x' },
        { kind: 'file', offset: 17, file: 'A.ASM', line: 0, column: 0, text: 'A.ASM' },
        { kind: 'message', offset: 24, file: 'A.ASM', line: 300, column: 2, text: '' },
    ]);
});

test('encodings: UTF-8 with U+FFFD, any TextDecoder label, cp437 and cp850, raw bytes', () => {
    const bytes = filter(Buffer.from('caf\x82(1) : error \xe9\xff\r\n', 'latin1'));
    const text = (options) => esm.readStream(bytes, options).records[1].text;
    assert.equal(text(), 'error \ufffd\ufffd');
    assert.equal(text({ encoding: 'iso-8859-2' }), 'error \u00e9\u02d9');
    assert.equal(text({ encoding: 'cp437' }), 'error \u0398\u00a0');
    assert.equal(text({ encoding: 'CP850' }), 'error \u00da\u00a0');
    assert.equal(esm.readStream(bytes, { encoding: 'cp437' }).records[0].file, 'caf\u00e9');
    const raw = esm.readStream(bytes, { raw: true }).records[1].text;
    assert.ok(raw instanceof Uint8Array);
    assert.deepEqual([...raw], [...Buffer.from('error \xe9\xff', 'latin1')]);
    assert.throws(() => new esm.StreamReader({ encoding: 'no-such-code-page' }), RangeError);
});

test('chunks stay the caller\'s: the reader copies what it keeps', () => {
    const bytes = filter('a.asm(1) : error first\r\nb.asm(2) : error second\r\n');
    const reader = new esm.StreamReader();
    const chunk = bytes.slice(0, 30);
    const records = reader.feed(chunk);
    chunk.fill(0x7f);
    records.push(...reader.feed(bytes.subarray(30)), ...reader.finish());
    assert.deepEqual(records, esm.readStream(bytes).records);
});

test('calls after a defect or after finish do as the declarations say', () => {
    const reader = new esm.StreamReader();
    assert.deepEqual(reader.feed(Buffer.from('ZQ#PIX')), []);
    assert.deepEqual(reader.defect, { offset: 5, what: 'found 0x58 in the signature, expected 0x50', cutShort: false });
    assert.deepEqual(reader.feed(Buffer.from('anything')), []);
    assert.deepEqual(reader.finish(), []);
    assert.equal(reader.ended, false);
    assert.throws(() => reader.feed(new Uint8Array(1)), /feed after finish/);

    const sound = new esm.StreamReader();
    sound.feed(filter(''));
    sound.finish();
    assert.equal(sound.ended, true);
    assert.deepEqual(sound.finish(), []);
    assert.equal(esm.readerVersion(), cjs.readerVersion());
    assert.match(esm.readerVersion(), /^\d+\.\d+\.\d+$/);
});

test('readRecords reads Node streams and web ReadableStreams, and throws at a defect', async () => {
    const bytes = streams[0][1];
    const { Readable } = await import('node:stream');
    const fromNode = [];
    for await (const r of esm.readRecords(Readable.from([bytes.subarray(0, 7), bytes.subarray(7)])))
        fromNode.push(r);
    assert.deepEqual(fromNode, esm.readStream(bytes).records);

    const web = new ReadableStream({
        start(controller) {
            controller.enqueue(bytes.subarray(0, 50));
            controller.enqueue(bytes.subarray(50));
            controller.close();
        },
    });
    const fromWeb = [];
    for await (const r of cjs.readRecords(web)) fromWeb.push(r);
    assert.deepEqual(fromWeb, esm.readStream(bytes).records);

    const seen = [];
    await assert.rejects(async () => {
        for await (const r of esm.readRecords([bytes.subarray(0, bytes.length - 1)])) seen.push(r);
    }, (e) => e instanceof esm.StreamDefectError && e.defect.cutShort);
    assert.equal(seen.length, esm.readStream(bytes).records.length);
});

// A stream of one message whose text is every byte from 0x80 to 0xFF.
function highBytes() {
    const text = Array.from({ length: 128 }, (_, i) => 0x80 + i);
    return new Uint8Array([...Buffer.from('ZQ#PIP#OK\0'), 0, ...Buffer.from('A\0'), 1, 1, 0, 1, 0,
                           ...text, 0, 0x7f]);
}

test('cp437 and cp850 decode every high byte as Python\'s codecs do, under each label', () => {
    for (const [page, labels] of [['cp437', ['cp437', 'IBM437', '437']], ['cp850', ['cp850', 'ibm850', '850']]]) {
        const python = spawnSync('python3', ['-c',
            `import sys; sys.stdout.write(bytes(range(0x80, 0x100)).decode('${page}').encode('utf-8').hex())`],
                                 { encoding: 'utf8' });
        assert.equal(python.status, 0, python.stderr);
        const want = Buffer.from(python.stdout, 'hex').toString('utf8');
        assert.equal([...want].length, 128);
        for (const label of labels) {
            const got = esm.readStream(highBytes(), { encoding: label }).records[1].text;
            for (let i = 0; i < 128; i++)
                assert.equal(got[i], [...want][i], `${label} byte 0x${(0x80 + i).toString(16)}`);
            assert.equal(got, want, label);
        }
    }
});

test('a chunk longer than the reader\'s block is read whole in one feed', () => {
    const lines = [];
    for (let i = 1; i <= 3000; i++) lines.push(`f${i % 7}.asm(${i}) : error E${i}: some text to make the stream long\r\n`);
    const bytes = filter(lines.join(''));
    assert.ok(bytes.length > 2 * 65536, `${bytes.length} bytes`);
    const reader = new esm.StreamReader();
    const records = [...reader.feed(bytes), ...reader.finish()];
    assert.equal(reader.defect, null);
    assert.deepEqual(messagesOf(records), dumped(bytes).messages);
    assert.equal(messagesOf(records).length, 3000);
});

test('raw records are copies that later feeds leave alone', () => {
    const bytes = filter('a.asm(1) : error first\r\nb.asm(2) : error second\r\n');
    const whole = esm.readStream(bytes, { raw: true }).records;
    const reader = new esm.StreamReader({ raw: true });
    const first = reader.feed(bytes.subarray(0, 40));
    const snapshot = first.map((r) => ({ file: [...r.file], text: [...r.text] }));
    const rest = [...reader.feed(bytes.subarray(40)), ...reader.finish()];
    assert.ok(first.length > 0 && rest.length > 0);
    first.forEach((r, i) => {
        assert.deepEqual([...r.file], snapshot[i].file);
        assert.deepEqual([...r.text], snapshot[i].text);
    });
    assert.deepEqual([...first, ...rest], whole);
});
