// Small operations on a diagnostic line that both parsers share: spaces at
// the front, the file name before the first '(', and the line number.
//
// They work by pointer rather than by moving text to the front of the line:
// a parser reads its fields where they stand and rewrites the line only
// where another parser will see the result.
#pragma once

#include "recognize/parser_state.h"

#include <cstdint>

namespace diagpipe {

// The text behind the spaces (0x20 only) at the front of text.
inline char* strip_leading_spaces(char* text) {
    while (*text == ' ')
        ++text;
    return text;
}

// Finds the first '(' in line.  When there is one, the bytes before it
// become the file name (a longer name than 79 bytes is cut to its first 79)
// and the result is the text behind the '('.  Without a '(' the result is
// nullptr and name is untouched.
char* split_location(char* line, file_name& name);

// The same for a line whose first '(' is known to stand at open.  Up to 131
// bytes can stand before the '(' but a name holds 79; the cut name is the
// one compared, remembered and written, so two lines with the same long
// name still give one file record.
inline char* split_location_at(char* line, char* open, file_name& name) {
    auto length = static_cast<std::size_t>(open - line);
    name = {line, length < max_name_length ? length : max_name_length};
    return open + 1;
}

// The highest line number the stream can carry.
inline constexpr std::uint16_t max_line_number = 65535;

// The line number at the front of text: leading white space, one optional
// sign, decimal digits; 0 when there are no digits.  Without a minus sign, a
// value above 65535 gives 65535, however many digits it has.  With one, the
// digits are accumulated in 32 bits with wrapping, negated, and the low 16
// bits of that are the result (-3 gives 65533).
std::uint16_t read_line_number(const char* text);

// The decimal digits at the front of text, four at most: how many, and
// their value.  The quick way to the common line number.
struct quick_number {
    int digits;
    unsigned value;
};
inline quick_number leading_digits(const char* text) {
    quick_number n{0, 0};
    while (n.digits < 4 && text[n.digits] >= '0' && text[n.digits] <= '9')
        n.value = n.value * 10 + static_cast<unsigned>(text[n.digits++] - '0');
    return n;
}

// A location's line number and the text behind its ')'.  Returned by
// value, in registers: a parser that passed a local's address instead
// would pay for a stack-protector check on every line.
struct closed_location {
    std::uint16_t number;
    char* behind;
};

// close_location for a location that is not a few digits and a ')'.
closed_location close_location_further(char* text);

// Ends the location at the first ')' of text, the text behind the '(', by
// putting a NUL in its place, and reads the line number before it.  The
// number is 0 when there is no ')' (text is then unchanged; behind is then
// null) or the number read is 0.  Inline, as every accepted line takes it.
inline closed_location close_location(char* text) {
    // The common location: a few digits, then the ')'.  No ')' can stand
    // before it, so it is the first; the number is read the quick way.
    quick_number quick = leading_digits(text);
    if (quick.digits > 0 && text[quick.digits] == ')') {
        text[quick.digits] = '\0';
        return {static_cast<std::uint16_t>(quick.value), text + quick.digits + 1};
    }
    return close_location_further(text);
}

// The first c in the NUL-terminated text, or nullptr when there is none.
char* find_char(char* text, char c);

// find_char with wide compares where the machine has them (SSE2); c is not
// NUL.  find_char is the reference it must match.
char* find_char_fast(char* text, char c);

// Moves the NUL-terminated string at from, its NUL included, to to.
void move_to_front(char* to, const char* from);

} // namespace diagpipe
