// Diagnostics that begin with the location, the severity behind a colon.

#include "recognize/location_first.h"

#include "core/message_stream.h"
#include "recognize/text_helpers.h"

#include <cstring>

namespace diagpipe {

int parse_location_first(parser_state& state, stream_buffers& out, char* line) {
    if (line[0] == '\0')
        return 0;
    char name[max_name_length + 1];
    if (!split_location(line, name))
        return 0;
    // current_file may change only once the line is known to be accepted.
    bool new_file = std::strcmp(name, state.current_file) != 0;

    char* p = nullptr;
    std::uint16_t number = close_location(line, &p);
    if (number == 0)
        return 0;

    // Only spaces may stand between the ')' and the ':'.
    while (*p == ' ')
        ++p;
    if (*p != ':')
        return 0;
    std::memmove(line, p + 1, std::strlen(p + 1) + 1);
    strip_leading_spaces(line);

    // "Warning" and "Error" count as well; only the first letter is lowered.
    if (line[0] >= 'A' && line[0] <= 'Z')
        line[0] = static_cast<char>(line[0] - 'A' + 'a');
    if (std::strncmp(line, "warning", 7) != 0 && std::strncmp(line, "error", 5) != 0)
        return 0;

    if (new_file) {
        std::strcpy(state.current_file, name);
        write_file_record(out, name);
    }
    write_message_record(out, number, 1, line);
    return 1;
}

} // namespace diagpipe
