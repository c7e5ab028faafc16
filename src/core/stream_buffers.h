// Chunked input and blocked output through the two halves of the filter's
// one working buffer.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <cstring>

namespace diagpipe {

// Positions and counters inside the two halves.  The driver sets them up;
// everything else is private to the reader and the writer below.
struct stream_buffers {
    platform* io = nullptr;
    std::uint16_t chunk_size = 0; // size of each half and of each read

    // The input half holds a chunk as it was read: its CRs are skipped, and
    // its first Ctrl-Z ends its data, as the bytes are handed out.
    unsigned char* input_half = nullptr;
    unsigned char* input_pos = nullptr; // next byte to look at
    std::uint16_t input_count = 0;      // bytes the last read put in the half
    std::uint64_t input_offset = 0;     // where the next chunk is read
    bool input_ended = false;           // no refill will deliver again
    bool input_seekable = false;        // a seek of the input has worked

    // Live input (a pipe, a terminal) may hand over part of a chunk and
    // pause: the lines complete so far go out, and the chunk is filled on.
    bool chunk_open = false;        // more bytes may come into the chunk
    std::uint16_t chunk_filled = 0; // bytes of the chunk taken so far
    bool chunk_delivers = false;    // a byte other than CR came in it
    bool cr_pending = false;        // the full chunk's last CR waits for the
                                    // byte behind it, taken once its lines
                                    // have gone out

    unsigned char* output_half = nullptr;
    unsigned char* output_pos = nullptr; // where the next output byte goes

    bool read_failed = false;  // a read failed; the input ended there
    bool write_failed = false; // a write failed; nothing more is written
};

// Refills the input half and returns its first byte, or 0 at the end.
unsigned char refill_input(stream_buffers& b);

// Ends the data of the input half at p, where a Ctrl-Z stands.
inline void end_chunk_data(stream_buffers& b, unsigned char* p) {
    b.input_count = static_cast<std::uint16_t>(p - b.input_half);
    b.input_pos = p;
}

// The next byte of the input half's data, or -1 when it is used up: CRs
// are skipped, and a Ctrl-Z ends the data.
inline int next_data_byte(stream_buffers& b) {
    while (b.input_pos < b.input_half + b.input_count) {
        unsigned char c = *b.input_pos++;
        if (c == '\r')
            continue;
        if (c != 0x1A)
            return c;
        end_chunk_data(b, b.input_pos - 1);
    }
    return -1;
}

// The next byte of the text-mode input, or 0 when it is exhausted.  A NUL in
// the data also comes back as 0, and callers treat it as the end.
inline unsigned char next_byte(stream_buffers& b) {
    int c = next_data_byte(b);
    return c >= 0 ? static_cast<unsigned char>(c) : refill_input(b);
}

// Appends n bytes to the output when the half fills up on the way.
void put_bytes_across(stream_buffers& b, const unsigned char* data, int n);

// Appends n bytes to the output; a count of 0 or less appends nothing.  Each
// time the output half fills up it is written out.
inline void put_bytes(stream_buffers& b, const unsigned char* data, int n) {
    // Most records fit in the room left, with some to spare.
    if (n > 0 && n < b.output_half + b.chunk_size - b.output_pos) {
        std::memcpy(b.output_pos, data, static_cast<std::size_t>(n));
        b.output_pos += n;
        return;
    }
    put_bytes_across(b, data, n);
}

// Writes the first n bytes of the output half at the end of standard output
// and empties the half.  Does nothing when n is 0.
void flush_output(stream_buffers& b, std::uint16_t n);

} // namespace diagpipe
