// The records of the message stream that the filter writes for its host.
#pragma once

#include "core/stream_buffers.h"

#include <cstddef>
#include <cstdint>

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
// The same for a text whose length is known (its NUL stands at text[length]).
void write_message_record(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                          const char* text, std::size_t length);

void write_end_mark(stream_buffers& b);

} // namespace diagpipe
