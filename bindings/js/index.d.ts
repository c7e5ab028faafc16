// Types of diagpipe-reader: diagpipe's message stream read in JavaScript.

export interface ReadOptions {
    /** Any label TextDecoder knows (default "utf-8", invalid bytes becoming
     *  U+FFFD), or "cp437" / "cp850", whose tables the package brings. */
    encoding?: string;
    /** Keep names and texts as bytes (Uint8Array copies) instead. */
    raw?: boolean;
}

export interface StreamRecord<S = string> {
    kind: 'file' | 'message';
    /** Byte offset of the record's tag in the stream. */
    offset: number;
    /** A message's file: the name of the nearest file record before it, or
     *  empty when there is none.  For a file record, its name. */
    file: S;
    /** 1 or more for a message; 0 for a file record. */
    line: number;
    column: number;
    /** A message's text; for a file record, its name. */
    text: S;
}

export interface StreamDefect {
    /** Byte offset of the defect, as diagpipe-dump reports it. */
    offset: number;
    /** diagpipe-dump's words for it, e.g. "found column 0, expected 1 or more". */
    what: string;
    /** The stream ended before its end mark. */
    cutShort: boolean;
}

/** Compiles the WebAssembly module ahead, without blocking.  Node and
 *  workers need not call it; a browser's main thread must await it once
 *  before anything else, as it refuses to compile the module synchronously. */
export function init(): Promise<void>;

/** Reads a whole stream held in memory.  defect is null for a sound stream;
 *  otherwise records holds the records before the defect. */
export function readStream(
    bytes: Uint8Array,
    options?: ReadOptions & { raw?: false },
): { records: StreamRecord<string>[]; defect: StreamDefect | null };
export function readStream(
    bytes: Uint8Array,
    options: ReadOptions & { raw: true },
): { records: StreamRecord<Uint8Array>[]; defect: StreamDefect | null };

/** Reads a stream as its bytes arrive, in chunks split anywhere.  Its
 *  memory is fixed whatever the stream's length. */
export class StreamReader<S = string> {
    constructor(options?: ReadOptions);
    /** The records completed by this chunk (which stays the caller's: what
     *  the reader keeps it copies).  After a defect it returns [] and
     *  changes nothing; after finish() it throws. */
    feed(chunk: Uint8Array): StreamRecord<S>[];
    /** Ends the stream and returns the records still pending; afterwards
     *  ended is true or defect is set.  Further calls return []. */
    finish(): StreamRecord<S>[];
    /** The stream's first defect, once found; then it stays. */
    readonly defect: StreamDefect | null;
    /** The stream was whole and sound and finish() was called. */
    readonly ended: boolean;
}

/** Thrown by readRecords for a broken stream, after the records before
 *  the defect have been yielded. */
export class StreamDefectError extends Error {
    readonly defect: StreamDefect;
}

/** What readRecords takes of a web ReadableStream<Uint8Array>: its default
 *  reader.  Spelt out here, rather than named, so that the types check in a
 *  project without the DOM's declarations or Node's (lib: ["es2022"]). */
export interface ByteStreamSource {
    getReader(): {
        read(): Promise<{ done: false; value: Uint8Array } | { done: true; value?: Uint8Array }>;
        releaseLock(): void;
    };
}

/** Yields each record as its bytes arrive from a Node stream, a web
 *  ReadableStream or any async iterable of Uint8Array. */
export function readRecords(
    source: AsyncIterable<Uint8Array> | ByteStreamSource,
    options?: ReadOptions,
): AsyncGenerator<StreamRecord<string>, void, undefined>;

/** The version of the C reader inside, e.g. "0.2.0". */
export function readerVersion(): string;
