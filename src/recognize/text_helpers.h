// Small operations on a diagnostic line that both parsers share: spaces at
// the front, the file name before the first '(', and the line number.
#pragma once

#include <cstdint>

namespace diagpipe {

// Removes the spaces (0x20 only) at the front of text, in place.
void strip_leading_spaces(char* text);

// Finds the first '(' in line.  When there is one, the bytes before it
// become the file name in name (80 bytes; a longer name is cut to its first
// 79 bytes), the text behind it moves to the front of line, and the result
// is true.  Without a '(' nothing changes and the result is false.
bool split_location(char* line, char* name);

// The line number at the front of text: leading white space, one optional
// sign, decimal digits accumulated in 32 bits with wrapping; the low 16 bits
// of the result, 0 when there are no digits.
std::uint16_t read_line_number(const char* text);

// Ends the location at the first ')' of line, the text that followed the
// '(', by putting a NUL in its place, and reads the line number before it.
// Returns 0 when there is no ')' (the line is then unchanged) or the number
// is 0; otherwise sets *behind to the text behind the ')'.
std::uint16_t close_location(char* line, char** behind);

} // namespace diagpipe
