// diagpipe's stream reader for JavaScript: the project's C reader, compiled
// to WebAssembly, behind readStream, StreamReader and readRecords.  The
// build puts wasmBase64 (the module) and the code pages in front of this
// file, and the exports behind it, once as CommonJS and once as an ES
// module.

let compiled = null;

function wasmBytes() {
    const text = atob(wasmBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
}

// Compiles the module ahead, without blocking.  Node and workers compile it
// on first use anyway; a browser's main thread must await this first, as it
// refuses to compile a module of this size synchronously.
async function init() {
    if (compiled === null) compiled = await WebAssembly.compile(wasmBytes());
}

function wasmModule() {
    if (compiled === null) compiled = new WebAssembly.Module(wasmBytes());
    return compiled;
}

// Turns the bytes of a name or text into what options ask for.
function makeDecoder(options) {
    if (options.raw) return (bytes) => bytes.slice();
    const label = String(options.encoding ?? 'utf-8').toLowerCase();
    const high = code_pages[label];
    if (high !== undefined) {
        return (bytes) => {
            let s = '';
            for (const b of bytes) s += b < 0x80 ? String.fromCharCode(b) : high[b - 0x80];
            return s;
        };
    }
    // Throws a RangeError for a label TextDecoder does not know.
    const decoder = new TextDecoder(label);
    return (bytes) => decoder.decode(bytes);
}

const NEED_MORE = 0;
const RECORD = 1;
const END = 2;
const DEFECT = -1;

class StreamReader {
    constructor(options = {}) {
        this._decode = makeDecoder(options);
        const instance = new WebAssembly.Instance(wasmModule(), {});
        this._x = instance.exports;
        this._host = this._x.host_new();
        if (this._host === 0) throw new Error('diagpipe-reader: out of memory');
        this._block = this._x.host_block(this._host);
        this._blockSize = this._x.host_block_size();
        this._finished = false;
        this.defect = null;
        this.ended = false;
    }

    // The records that the bytes fed so far complete, in order.  The chunk
    // stays the caller's: what the reader keeps, it copies.
    feed(chunk) {
        if (this._finished) throw new Error('diagpipe-reader: feed after finish');
        const out = [];
        if (this.defect !== null) return out;
        for (let at = 0; at < chunk.length && this.defect === null; at += this._blockSize) {
            const n = Math.min(this._blockSize, chunk.length - at);
            new Uint8Array(this._x.memory.buffer, this._block, n).set(chunk.subarray(at, at + n));
            this._x.host_feed(this._host, n);
            this._drain(out);
        }
        return out;
    }

    // Says that the stream has ended; returns the records still pending.
    // Afterwards either ended is true or defect is set.
    finish() {
        const out = [];
        if (this._finished) return out;
        this._finished = true;
        if (this.defect !== null) return out;
        this._x.host_finish(this._host);
        this._drain(out);
        return out;
    }

    _drain(out) {
        for (;;) {
            const status = this._x.host_next(this._host);
            if (status === RECORD) {
                out.push(this._record());
                continue;
            }
            if (status === END) this.ended = true;
            if (status === DEFECT) {
                const x = this._x;
                this.defect = {
                    offset: x.defect_offset(this._host),
                    what: new TextDecoder().decode(this._string(x.defect_what(this._host))),
                    cutShort: x.defect_cut_short(this._host) !== 0,
                };
            }
            if (status === NEED_MORE || status === END || status === DEFECT) return;
            throw new Error(`diagpipe-reader: unexpected status ${status}`);
        }
    }

    _bytes(pointer, length) {
        return new Uint8Array(this._x.memory.buffer, pointer, length);
    }

    // A NUL-terminated string of the module's memory.
    _string(pointer) {
        const memory = new Uint8Array(this._x.memory.buffer);
        let end = pointer;
        while (memory[end] !== 0) end++;
        return memory.subarray(pointer, end);
    }

    _record() {
        const x = this._x;
        const h = this._host;
        const message = x.record_kind(h) === 1;
        return {
            kind: message ? 'message' : 'file',
            offset: x.record_offset(h),
            file: this._decode(this._bytes(x.record_file(h), x.record_file_length(h))),
            line: x.record_line(h),
            column: x.record_column(h),
            text: this._decode(this._bytes(x.record_text(h), x.record_length(h))),
        };
    }
}

// Reads a whole stream held in memory.
function readStream(bytes, options = {}) {
    const reader = new StreamReader(options);
    const records = reader.feed(bytes);
    for (const r of reader.finish()) records.push(r);
    return { records, defect: reader.defect };
}

// The error readRecords throws when the stream breaks its layout, after it
// has yielded the records before the defect.
class StreamDefectError extends Error {
    constructor(defect) {
        super(`bad stream: offset ${defect.offset}: ${defect.what}`);
        this.name = 'StreamDefectError';
        this.defect = defect;
    }
}

async function* chunksOf(source) {
    if (source[Symbol.asyncIterator] === undefined && typeof source.getReader === 'function') {
        const reader = source.getReader();
        try {
            for (;;) {
                const { done, value } = await reader.read();
                if (done) return;
                yield value;
            }
        } finally {
            reader.releaseLock();
        }
    }
    yield* source;
}

// Yields each record as its bytes arrive from a Node stream, a web
// ReadableStream or any async iterable of Uint8Array.
async function* readRecords(source, options = {}) {
    const reader = new StreamReader(options);
    for await (const chunk of chunksOf(source)) {
        yield* reader.feed(chunk);
        if (reader.defect !== null) break;
    }
    yield* reader.finish();
    if (reader.defect !== null) throw new StreamDefectError(reader.defect);
}

function readerVersion() {
    const x = new WebAssembly.Instance(wasmModule(), {}).exports;
    const v = x.reader_version();
    return `${Math.floor(v / 10000)}.${Math.floor(v / 100) % 100}.${v % 100}`;
}
