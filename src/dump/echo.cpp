// Values quoted in messages, their control bytes escaped.

#include "dump/echo.h"

namespace diagpipe::dump {

// The output is reserved at the input's size: with no control bytes it needs no more, and each
// escaped byte adds one to three bytes.
std::string echoed(std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Every byte from 0x80 up passes unchanged, so UTF-8 sequences survive whole.
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Two hex digits, high nibble first: 0x1B becomes \x1B.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

} // namespace diagpipe::dump
