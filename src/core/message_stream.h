// The records of the message stream that the filter writes for its host.
#pragma once

#include "core/stream_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace diagpipe {

// The stream's byte layout, shared with anything that reads it back.
inline constexpr unsigned char stream_signature[10] = {'Z', 'Q', '#', 'P', 'I',
                                                       'P', '#', 'O', 'K', 0};
inline constexpr unsigned char file_record_tag = 0x00;
inline constexpr unsigned char message_record_tag = 0x01;
inline constexpr unsigned char end_mark = 0x7F;

void write_signature(stream_buffers& b);

// Tag 0x00, then the name and its NUL.
void write_file_record(stream_buffers& b, const char* name);
// The same for a name whose length is known (its NUL stands at name[length]).
void write_file_record(stream_buffers& b, const char* name, std::size_t length);

// Tag 0x01, line and column as unsigned 16-bit little-endian numbers, then
// the text and its NUL.
void write_message_record(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                          const char* text);
// A record that does not fit in the room left, across the block's end.
void write_message_record_across(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                                 const char* text, std::size_t length);

// The same for a text whose length is known (its NUL stands at text[length]).
// Inline, as every accepted line writes one.
inline void write_message_record(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                                 const char* text, std::size_t length) {
    // Most records fit in the room left: one check, the head, one copy.
    auto room = static_cast<std::size_t>(b.output_half + b.chunk_size - b.output_pos);
    if (5 + length + 1 < room) {
        unsigned char* o = b.output_pos;
        o[0] = message_record_tag;
        o[1] = static_cast<unsigned char>(line & 0xFF);
        o[2] = static_cast<unsigned char>(line >> 8);
        o[3] = static_cast<unsigned char>(column & 0xFF);
        o[4] = static_cast<unsigned char>(column >> 8);
        std::memcpy(o + 5, text, length + 1);
        b.output_pos = o + 5 + length + 1;
        return;
    }
    write_message_record_across(b, line, column, text, length);
}

void write_end_mark(stream_buffers& b);

} // namespace diagpipe
