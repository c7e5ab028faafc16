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

} // namespace diagpipe
