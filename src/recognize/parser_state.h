// State that the two diagnostic parsers share for one run, and the shape of
// a parser.
#pragma once

#include "core/stream_buffers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace diagpipe {

inline constexpr std::size_t max_name_length = 79; // longer names are cut to this

struct parser_state {
    // The name in the last file record written, or empty before the first.
    char current_file[max_name_length + 1] = {};
    std::size_t current_file_length = 0;
    // Set once the severity-prefix parser has written any file record.
    std::uint16_t file_record_written = 0;
    // Where the line handed to a parser ends (its NUL), when the caller
    // knows it; null otherwise.  A message text runs to the line's end, so
    // its length need not be counted again.
    const char* line_end = nullptr;
    // Where the line's first '(' stands, when the caller found it on its
    // way; null otherwise.  Set only for a line that no parser has
    // rewritten yet.
    char* first_paren = nullptr;
};

// The length of a text that runs to the end of the current line.
inline std::size_t text_length(const parser_state& state, const char* text) {
    return state.line_end != nullptr ? static_cast<std::size_t>(state.line_end - text)
                                     : std::strlen(text);
}

// A file name where it stands in the line: the bytes before the first '(',
// at most max_name_length of them.
struct file_name {
    const char* begin;
    std::size_t length;
};

// Whether name differs from current_file, byte for byte.  Inline: it runs
// for every accepted line, and names are short.
inline bool is_new_file(const parser_state& state, file_name name) {
    if (name.length != state.current_file_length)
        return true;
    return std::memcmp(name.begin, state.current_file, name.length) != 0;
}

// Makes name the current file and writes its file record.
void change_file(parser_state& state, stream_buffers& out, file_name name);

// A parser takes one NUL-terminated line, which it may rewrite in place, and
// returns 1 when it accepted it (having written one message record) or 0.
using parser = int (*)(parser_state& state, stream_buffers& out, char* line);

} // namespace diagpipe
