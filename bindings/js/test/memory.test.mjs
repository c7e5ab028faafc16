// 2 GiB through one StreamReader: the module's memory does not grow, and
// neither does the process's.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { esm } from '../support/testing.mjs';

test('2 GiB fed through StreamReader keeps memory flat', () => {
    // A block of whole message records of 128-byte texts, fed again and
    // again behind the signature, in raw form to spend the time in the reader.
    const record = new Uint8Array(134);
    record.set([1, 7, 0, 1, 0]);
    record.fill(0x61, 5, 133);
    const block = new Uint8Array(record.length * 480);
    for (let i = 0; i < 480; i++) block.set(record, i * record.length);

    const reader = new esm.StreamReader({ raw: true });
    reader.feed(Buffer.from('ZQ#PIP#OK\0'));
    const memory = () => reader._x.memory.buffer.byteLength;
    const total = 2 ** 31;
    let fed = 0;
    let count = 0;
    let wasmAt = 0;
    let rssAt = 0;
    while (fed < total) {
        count += reader.feed(block).length;
        fed += block.length;
        if (wasmAt === 0 && fed >= 64 * 2 ** 20) {
            globalThis.gc?.();
            wasmAt = memory();
            rssAt = process.memoryUsage().rss;
        }
    }
    reader.feed(new Uint8Array([0x7f]));
    reader.finish();
    globalThis.gc?.();
    assert.equal(reader.ended, true);
    assert.equal(count, fed / record.length);
    assert.equal(memory(), wasmAt);
    const grown = process.memoryUsage().rss - rssAt;
    assert.ok(grown < 64 * 2 ** 20, `resident memory grew by ${grown} bytes`);
});
