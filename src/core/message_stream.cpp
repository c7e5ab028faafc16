// The records of the message stream, put through the output half.

#include "core/message_stream.h"

#include <cstring>

namespace diagpipe {

void write_signature(stream_buffers& b) {
    put_bytes(b, stream_signature, sizeof stream_signature);
}

void write_file_record(stream_buffers& b, const char* name) {
    write_file_record(b, name, std::strlen(name));
}

void write_file_record(stream_buffers& b, const char* name, std::size_t length) {
    // Most records fit in the room left: one check, one copy.
    auto room = static_cast<std::size_t>(b.output_half + b.chunk_size - b.output_pos);
    if (length + 2 < room) {
        *b.output_pos = file_record_tag;
        std::memcpy(b.output_pos + 1, name, length + 1);
        b.output_pos += length + 2;
        return;
    }
    put_bytes(b, &file_record_tag, 1);
    put_bytes(b, reinterpret_cast<const unsigned char*>(name), static_cast<int>(length) + 1);
}

void write_message_record(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                          const char* text) {
    write_message_record(b, line, column, text, std::strlen(text));
}

// Kept apart from the inline common case, so that it needs no array on the
// stack.
void write_message_record_across(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                                 const char* text, std::size_t length) {
    const unsigned char head[5] = {
        message_record_tag,
        static_cast<unsigned char>(line & 0xFF),
        static_cast<unsigned char>(line >> 8),
        static_cast<unsigned char>(column & 0xFF),
        static_cast<unsigned char>(column >> 8),
    };
    put_bytes(b, head, sizeof head);
    put_bytes(b, reinterpret_cast<const unsigned char*>(text), static_cast<int>(length) + 1);
}

void write_end_mark(stream_buffers& b) {
    put_bytes(b, &end_mark, 1);
}

} // namespace diagpipe
