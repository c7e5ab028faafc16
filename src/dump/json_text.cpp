// JSON string literals with UTF-8 checked on the way.

#include "dump/json_text.h"

namespace diagpipe::dump {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at s[i], whose first byte is
// 0x80 or above, or 0 when it is ill-formed (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).  *part is the length of its maximal
// ill-formed prefix then.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* part) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    std::size_t n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    }
    *part = 1;
    if (n == 0)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size())
            return 0;
        unsigned char b = at(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
        *part = k + 1;
    }
    return n;
}

} // namespace

void put_json_string(output& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    std::size_t run = 0; // start of the bytes that go out as they are
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t part = 1;
            std::size_t n = sequence_length(s, i, &part);
            if (n != 0) {
                i += n;
                continue;
            }
            out.put(s.substr(run, i - run));
            out.put(replacement);
            i += part;
            run = i;
            continue;
        }
        out.put(s.substr(run, i - run));
        switch (c) {
        case '"':
            out.put("\\\"");
            break;
        case '\\':
            out.put("\\\\");
            break;
        case '\b':
            out.put("\\b");
            break;
        case '\f':
            out.put("\\f");
            break;
        case '\n':
            out.put("\\n");
            break;
        case '\r':
            out.put("\\r");
            break;
        case '\t':
            out.put("\\t");
            break;
        default: {
            char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.put({esc, sizeof esc});
        }
        }
        ++i;
        run = i;
    }
    out.put(s.substr(run));
    out.put('"');
}

} // namespace diagpipe::dump
