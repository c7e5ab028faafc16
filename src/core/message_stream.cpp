// The records of the message stream, put through the output half.

#include "core/message_stream.h"

#include <cstring>

namespace diagpipe {

namespace {

// Puts a NUL-terminated string, its NUL included.
void put_string(stream_buffers& b, const char* s) {
    put_bytes(b, reinterpret_cast<const unsigned char*>(s), static_cast<int>(std::strlen(s)) + 1);
}

} // namespace

void write_signature(stream_buffers& b) {
    put_bytes(b, stream_signature, sizeof stream_signature);
}

void write_file_record(stream_buffers& b, const char* name) {
    put_bytes(b, &file_record_tag, 1);
    put_string(b, name);
}

void write_message_record(stream_buffers& b, std::uint16_t line, std::uint16_t column,
                          const char* text) {
    const unsigned char head[5] = {
        message_record_tag,
        static_cast<unsigned char>(line & 0xFF),
        static_cast<unsigned char>(line >> 8),
        static_cast<unsigned char>(column & 0xFF),
        static_cast<unsigned char>(column >> 8),
    };
    put_bytes(b, head, sizeof head);
    put_string(b, text);
}

void write_end_mark(stream_buffers& b) {
    put_bytes(b, &end_mark, 1);
}

} // namespace diagpipe
