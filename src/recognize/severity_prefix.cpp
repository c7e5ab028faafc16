// Diagnostics that begin with a severity between asterisks.

#include "recognize/severity_prefix.h"

#include "core/message_stream.h"
#include "recognize/text_helpers.h"

#include <cstring>

namespace diagpipe {

namespace {

// Each prefix is exactly this long, its trailing space included.
constexpr std::size_t prefix_length = 10;
constexpr const char* prefixes[] = {"*Warning* ", "**Error** ", "**Fatal** "};

bool has_prefix(const char* line) {
    for (const char* prefix : prefixes) {
        if (std::strncmp(line, prefix, prefix_length) == 0)
            return true;
    }
    return false;
}

} // namespace

int parse_severity_prefix(parser_state& state, stream_buffers& out, char* line) {
    if (line[0] == '\0' || !has_prefix(line))
        return 0;
    // The severity itself is not carried into the stream.
    std::memmove(line, line + prefix_length, std::strlen(line + prefix_length) + 1);

    char name[max_name_length + 1];
    if (!split_location(line, name)) {
        // A message without a location.  Before any file record, it gets one
        // with the empty name of its own.
        if (state.file_record_written == 0) {
            state.current_file[0] = '\0';
            write_file_record(out, "");
            state.file_record_written = 1;
        }
        strip_leading_spaces(line);
        write_message_record(out, 1, 1, line);
        return 1;
    }

    // The file record goes out before the rest of the line is looked at, so
    // it stays even when the line is rejected below.
    if (std::strcmp(name, state.current_file) != 0) {
        std::strcpy(state.current_file, name);
        write_file_record(out, name);
        state.file_record_written = 1;
    }

    char* text = nullptr;
    std::uint16_t number = close_location(line, &text);
    if (number == 0)
        return 0;
    std::memmove(line, text, std::strlen(text) + 1);
    strip_leading_spaces(line);
    write_message_record(out, number, 1, line);
    return 1;
}

} // namespace diagpipe
