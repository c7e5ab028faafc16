// Small operations on a diagnostic line that both parsers share.

#include "recognize/text_helpers.h"

#include "recognize/parser_state.h"

#include <cstring>

namespace diagpipe {

namespace {

// Moves the NUL-terminated string at from, its NUL included, to to.
void move_to_front(char* to, const char* from) {
    std::memmove(to, from, std::strlen(from) + 1);
}

bool is_white_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

void strip_leading_spaces(char* text) {
    const char* p = text;
    while (*p == ' ')
        ++p;
    if (p != text)
        move_to_front(text, p);
}

bool split_location(char* line, char* name) {
    char* open = std::strchr(line, '(');
    if (open == nullptr)
        return false;
    // Up to 131 bytes can stand before the '(' but a name holds 79; the cut
    // name is the one compared, remembered and written, so two lines with
    // the same long name still give one file record.
    auto length = static_cast<std::size_t>(open - line);
    if (length > static_cast<std::size_t>(max_name_length))
        length = max_name_length;
    std::memcpy(name, line, length);
    name[length] = '\0';
    move_to_front(line, open + 1);
    return true;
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
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    if (negative)
        value = 0U - value;
    return static_cast<std::uint16_t>(value & 0xFFFFU);
}

std::uint16_t close_location(char* line, char** behind) {
    char* close = std::strchr(line, ')');
    if (close == nullptr)
        return 0;
    *close = '\0';
    *behind = close + 1;
    return read_line_number(line);
}

} // namespace diagpipe
