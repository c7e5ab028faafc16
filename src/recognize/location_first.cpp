// Diagnostics that begin with the location, the severity behind a colon.

#include "recognize/location_first.h"

#include "core/message_stream.h"
#include "recognize/text_helpers.h"

#include <cstring>

namespace diagpipe {

namespace {

// Whether text begins with word; compared byte by byte, so that it stops at
// text's NUL.  Inline, as the words are constants.
template <std::size_t n> bool begins_with(const char* text, const char (&word)[n]) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (text[i] != word[i])
            return false;
    }
    return true;
}

} // namespace

int parse_location_first(parser_state& state, stream_buffers& out, char* line) {
    if (line[0] == '\0')
        return 0;
    char* open = state.first_paren != nullptr ? state.first_paren : find_char_fast(line, '(');
    if (open == nullptr)
        return 0;
    file_name name{};
    char* inside = split_location_at(line, open, name);

    auto [number, p] = close_location(inside);
    if (number == 0)
        return 0;

    // Only spaces may stand between the ')' and the ':'.
    while (*p == ' ')
        ++p;
    if (*p != ':')
        return 0;
    char* text = strip_leading_spaces(p + 1);

    // "Warning", "Error" and "Fatal" count as well; only the first letter is
    // lowered.  A fatal line ends a failed build, so it must not be lost.
    if (text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    bool severe =
        begins_with(text, "warning") || begins_with(text, "error") || begins_with(text, "fatal");
    if (!severe)
        return 0;

    // current_file changes only now that the line is accepted.
    if (is_new_file(state, name))
        change_file(state, out, name);
    write_message_record(out, number, 1, text, text_length(state, text));
    return 1;
}

} // namespace diagpipe
