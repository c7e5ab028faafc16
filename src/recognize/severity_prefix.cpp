// Diagnostics that begin with a severity between asterisks.

#include "recognize/severity_prefix.h"

#include "core/message_stream.h"
#include "recognize/text_helpers.h"

#include <cstddef>
#include <cstring>

namespace diagpipe {

namespace {

// Each prefix is exactly this long, its trailing space included.
constexpr std::size_t prefix_length = 10;
constexpr const char* prefixes[] = {"*Warning* ", "**Error** ", "**Fatal** "};

// Most lines of a log are not diagnostics; the second byte picks the one
// prefix a line can have, so that only that one is compared.  Where the
// line's length is known, the ten bytes are compared in one go.
bool has_prefix(const char* line, const char* line_end) {
    if (line[0] != '*')
        return false;
    const char* prefix = nullptr;
    if (line[1] == 'W')
        prefix = prefixes[0];
    else if (line[1] == '*' && line[2] == 'E')
        prefix = prefixes[1];
    else if (line[1] == '*' && line[2] == 'F')
        prefix = prefixes[2];
    else
        return false;
    if (line_end != nullptr && line_end - line >= static_cast<std::ptrdiff_t>(prefix_length))
        return std::memcmp(line, prefix, prefix_length) == 0;
    return std::strncmp(line, prefix, prefix_length) == 0;
}

} // namespace

int parse_severity_prefix(parser_state& state, stream_buffers& out, char* line) {
    if (line[0] == '\0' || !has_prefix(line, state.line_end))
        return 0;
    // The severity itself is not carried into the stream.
    char* rest = line + prefix_length;

    char* open = find_char_fast(rest, '(');
    if (open == nullptr) {
        // A message without a location.  Before any file record, it gets one
        // with the empty name of its own.
        if (state.file_record_written == 0) {
            change_file(state, out, {rest, 0});
            state.file_record_written = 1;
        }
        char* text = strip_leading_spaces(rest);
        write_message_record(out, 1, 1, text, text_length(state, text));
        return 1;
    }

    // The file record goes out before the rest of the line is looked at, so
    // it stays even when the line is rejected below.
    file_name name{};
    char* inside = split_location_at(rest, open, name);
    if (is_new_file(state, name)) {
        change_file(state, out, name);
        state.file_record_written = 1;
    }

    auto [number, text] = close_location(inside);
    if (number == 0) {
        // The next parser in the detection order sees what stood behind the
        // '(', up to the ')' where there is one: never a ')', so it rejects.
        move_to_front(line, inside);
        state.line_end = nullptr; // the line is shorter now
        return 0;
    }
    text = strip_leading_spaces(text);
    write_message_record(out, number, 1, text, text_length(state, text));
    return 1;
}

} // namespace diagpipe
