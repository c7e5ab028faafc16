// Chunked input and blocked output through the two halves of the working
// buffer.

#include "core/stream_buffers.h"

#include "platform/text_mode_read.h"

#include <algorithm>
#include <cstring>

namespace diagpipe {

namespace {

// Takes in what a read of a chunk brought: its bytes, and whether the input
// failed or ended with it.
void note_read(stream_buffers& b, const text_read_result& r) {
    b.input_count = static_cast<std::uint16_t>(r.count);
    b.chunk_filled = static_cast<std::uint16_t>(r.count);
    b.chunk_open = r.open;
    b.cr_pending = r.cr_pending;
    if (r.failed)
        b.read_failed = true;
    if (r.at_end)
        b.input_ended = true;
}

// Writes the records made so far, before a read that may wait on a writer
// that paused.
void write_records(stream_buffers& b) {
    auto made = static_cast<std::uint16_t>(b.output_pos - b.output_half);
    flush_output(b, made);
}

// Fills on a chunk that live input left open, until it hands out a byte.
// Everything complete has been dispatched by now, so its records go out
// before each wait.
unsigned char continue_chunk(stream_buffers& b) {
    for (;;) {
        flush_output(b, static_cast<std::uint16_t>(b.output_pos - b.output_half));
        std::size_t have = b.chunk_filled;
        if (b.input_count < have) {
            // A Ctrl-Z ended the chunk's data: the rest of the chunk is
            // taken, and lost, as a whole chunk's read would have taken it.
            text_read_result r =
                text_mode_continue(*b.io, b.input_half, have, b.chunk_size, false, true);
            note_read(b, r);
            b.input_pos = b.input_half;
            b.input_count = 0;
            return refill_input(b);
        }
        text_read_result r =
            text_mode_continue(*b.io, b.input_half, have, b.chunk_size, true, b.chunk_delivers);
        note_read(b, r);
        if (r.delivers_nothing) {
            // As in a whole chunk: only CRs, or a Ctrl-Z first, end the input.
            b.input_count = 0;
            b.input_ended = true;
            b.chunk_open = false;
            return 0;
        }
        b.chunk_delivers = b.chunk_delivers || r.first < r.count;
        b.input_pos = b.input_half + r.first;
        int c = next_data_byte(b);
        if (c >= 0)
            return static_cast<unsigned char>(c);
        if (!b.chunk_open)
            return refill_input(b);
    }
}

// Takes the byte behind a live chunk's last CR, once everything before it
// has been dispatched and its records written: the read may wait.
unsigned char take_behind_cr(stream_buffers& b) {
    write_records(b);
    b.cr_pending = false;
    text_read_result r = text_mode_behind_cr(*b.io, b.input_half, b.chunk_size);
    b.input_offset += r.extra;
    if (r.failed)
        b.read_failed = true;
    if (r.at_end)
        b.input_ended = true;
    if (r.count == 0) // the input ended, or a Ctrl-Z ended it
        return refill_input(b);
    b.chunk_delivers = true;
    b.input_count = b.chunk_size;
    b.input_pos = b.input_half + b.chunk_size - 1;
    int c = next_data_byte(b);
    return c >= 0 ? static_cast<unsigned char>(c) : refill_input(b);
}

} // namespace

unsigned char refill_input(stream_buffers& b) {
    if (b.cr_pending)
        return take_behind_cr(b);
    if (b.chunk_open)
        return continue_chunk(b);
    b.input_pos = b.input_half;
    b.input_count = 0;
    // Once a read came back empty, at the end or after a failure, no further
    // read is tried: a terminal would wait for a second end-of-file, and a
    // lasting failure would otherwise be retried without end.
    if (b.input_ended)
        return 0;

    // Chunks are read at absolute positions from 0 on.  A pipe cannot seek
    // and goes on where it stands; the text-mode read must then take no byte
    // past those it delivers.
    bool seekable = b.io->seek_input(b.input_offset);
    if (b.input_seekable && !seekable) {
        // The input did seek before, so the last chunk may have taken bytes
        // past this offset: reading on where it stands would skip them.
        b.read_failed = true;
        b.input_ended = true;
        return 0;
    }
    b.input_seekable = seekable;
    // Input that cannot seek is live: a build still writing it pauses, and
    // the lines it has finished must not wait for a full chunk, nor for the
    // read of the next one.
    if (!seekable)
        write_records(b);
    text_read_result r = text_mode_read(*b.io, b.input_half, b.chunk_size, seekable, !seekable);
    b.input_offset += b.chunk_size + r.extra;
    note_read(b, r);
    b.chunk_delivers = r.first < r.count && !r.delivers_nothing;
    if (r.delivers_nothing) {
        b.input_ended = true;
        b.chunk_open = false;
        b.input_count = 0;
        return 0;
    }
    if (!b.chunk_delivers) // an open chunk of CRs alone, or one whose last waits
        return b.cr_pending ? take_behind_cr(b) : continue_chunk(b);
    b.input_pos = b.input_half + r.first;
    return *b.input_pos++;
}

void put_bytes_across(stream_buffers& b, const unsigned char* data, int n) {
    while (n > 0) {
        auto room = static_cast<int>(b.output_half + b.chunk_size - b.output_pos);
        int part = std::min(room, n);
        std::memcpy(b.output_pos, data, static_cast<std::size_t>(part));
        b.output_pos += part;
        data += part;
        n -= part;
        if (b.output_pos == b.output_half + b.chunk_size)
            flush_output(b, b.chunk_size);
    }
}

void flush_output(stream_buffers& b, std::uint16_t n) {
    if (n == 0)
        return;
    b.output_pos = b.output_half;
    // After a failed write the rest of the stream is lost anyway; writing
    // later blocks would only leave a stream with a hole in it.
    if (b.write_failed)
        return;

    // Every block goes to the current end of standard output.  A pipe or a
    // terminal cannot seek, and that failure is ignored on purpose.
    (void)b.io->seek_output_end();
    const unsigned char* p = b.output_half;
    std::size_t left = n;
    while (left > 0) {
        io_result wr = b.io->write_output(p, left);
        if (wr.status == io_status::interrupted)
            continue;
        if (wr.status == io_status::failed || wr.count == 0) {
            b.write_failed = true;
            return;
        }
        p += wr.count;
        left -= wr.count;
    }
}

} // namespace diagpipe
