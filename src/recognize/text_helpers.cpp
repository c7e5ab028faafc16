// Small operations on a diagnostic line that both parsers share.

#include "recognize/text_helpers.h"

#include <cstring>

namespace diagpipe {

namespace {

bool is_white_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

void move_to_front(char* to, const char* from) {
    std::memmove(to, from, std::strlen(from) + 1);
}

char* strip_leading_spaces(char* text) {
    while (*text == ' ')
        ++text;
    return text;
}

// The first c in text, or nullptr.  The distances are a few bytes, too
// short for a library call to pay for itself.
char* find_char(char* text, char c) {
    for (; *text != '\0'; ++text) {
        if (*text == c)
            return text;
    }
    return nullptr;
}

char* split_location(char* line, file_name& name) {
    char* open = find_char(line, '(');
    if (open == nullptr)
        return nullptr;
    // Up to 131 bytes can stand before the '(' but a name holds 79; the cut
    // name is the one compared, remembered and written, so two lines with
    // the same long name still give one file record.
    auto length = static_cast<std::size_t>(open - line);
    name = {line, length < max_name_length ? length : max_name_length};
    return open + 1;
}

std::uint16_t read_line_number(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (is_white_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A number above the highest line the stream can carry is stored as
    // that line: wrapping would point at an earlier line, or at line 0 and
    // lose the message.  A negative number keeps its 32-bit wrapping.
    std::uint32_t value = 0;
    bool too_large = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        if (value > max_line_number) {
            too_large = true;
            value &= 0xFFFFU; // all that a negative number's low 16 bits need
        }
    }
    if (negative)
        return static_cast<std::uint16_t>((0U - value) & 0xFFFFU);
    if (too_large)
        return max_line_number;
    return static_cast<std::uint16_t>(value);
}

std::uint16_t close_location(char* text, char** behind) {
    char* close = find_char(text, ')');
    if (close == nullptr)
        return 0;
    *close = '\0';
    *behind = close + 1;
    return read_line_number(text);
}

} // namespace diagpipe
