// JSON string literals with UTF-8 checked on the way.

#include "dump/json_text.h"

#include <cstdint>
#include <cstring>

namespace diagpipe::dump {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The bytes that stand for themselves in a JSON string: printable ASCII
// other than the quote and the backslash.
struct plain_bytes {
    bool is[256] = {};
    constexpr plain_bytes() {
        for (int c = 0x20; c < 0x80; ++c)
            is[c] = c != '"' && c != '\\';
    }
    constexpr bool operator[](unsigned char c) const { return is[c]; }
};
constexpr plain_bytes plain;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

constexpr std::uint64_t has_zero_byte(std::uint64_t v) {
    return (v - ones) & ~v & highs;
}

// Whether all 8 bytes of w stand for themselves, tested at once.
constexpr bool all_plain(std::uint64_t w) {
    return ((w | has_zero_byte(w & ~(ones * 0x1F)) | has_zero_byte(w ^ (ones * '"')) |
             has_zero_byte(w ^ (ones * '\\'))) &
            highs) == 0;
}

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
        std::uint64_t word = 0;
        if (s.size() - i >= sizeof word) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if (all_plain(word)) {
                i += sizeof word;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (plain[c]) {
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

namespace diagpipe::dump {

void append_well_formed(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        std::size_t part = 1;
        std::size_t n = sequence_length(s, i, &part);
        if (n != 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append(replacement);
            i += part;
        }
    }
}

} // namespace diagpipe::dump
