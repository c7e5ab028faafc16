// JSON string literals with UTF-8 checked on the way.

#include "dump/json_text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagpipe::dump {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

#if defined(__SSE2__)
// A control byte or one from 0x80 up (both below 0x20 as signed bytes), a
// quote or a backslash, among sixteen bytes: their bits.
inline unsigned special_bytes(__m128i v) {
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// How many of the n bytes at p stand for themselves, counted sixteen at a
// time; a short tail is copied into a padded block first, so that nothing
// outside the n bytes is read.
std::size_t plain_run(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        unsigned mask = special_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == n)
        return n;
    alignas(16) char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    unsigned mask = special_bytes(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    mask |= 1U << (n - i); // the padding stops the run
    return i + static_cast<std::size_t>(__builtin_ctz(mask));
}
#else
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

std::size_t plain_run(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && plain[static_cast<unsigned char>(p[i])])
        ++i;
    return i;
}
#endif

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

// Where put_json_string writes: the output, or a string kept for later.
struct string_target {
    std::string& s;
    void put(char c) { s += c; }
    void put(std::string_view v) { s.append(v); }
};

// Puts what is left of s as a JSON string from its byte i on, its opening
// quote and the bytes before i having gone out already.
template <typename target> void put_json_rest(target& out, std::string_view s, std::size_t i) {
    static const char hex[] = "0123456789abcdef";
    std::size_t run = i; // start of the bytes that go out as they are
    while (i < s.size()) {
        i += plain_run(s.data() + i, s.size() - i);
        if (i == s.size())
            break;
        // plain_run stopped at a byte that needs care.
        auto c = static_cast<unsigned char>(s[i]);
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

#if defined(__SSE2__)
// plain_run that copies the bytes it looks at to to, sixteen at a time, as
// it goes: to must have room for n bytes and sixteen more, which may be
// overwritten with bytes that do not count.  Nothing outside the n bytes at
// p is read.
std::size_t copy_plain_run(char* to, const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
        unsigned mask = special_bytes(v);
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == n)
        return n;
    std::size_t left = n - i;
    __m128i v;
    unsigned mask;
    if (n >= 16) {
        // The last sixteen bytes, of which the top left are new.
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
        mask = special_bytes(v) >> (16 - left);
    } else {
        alignas(16) char tail[16] = {};
        std::memcpy(tail, p, n);
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
        mask = special_bytes(v);
    }
    mask |= 1U << left; // the end stops the run
    return i + static_cast<std::size_t>(__builtin_ctz(mask));
}
#endif

} // namespace

void put_json_string(output& out, std::string_view s) {
#if defined(__SSE2__)
    // Most texts need no escape: they are copied into the output block as
    // they are scanned, in one pass, and the general way takes over at the
    // first byte that needs care.
    if (char* at = out.room(s.size() + 2 + 16)) {
        at[0] = '"';
        std::size_t plain = copy_plain_run(at + 1, s.data(), s.size());
        if (plain == s.size()) {
            at[1 + plain] = '"';
            out.commit(at + plain + 2);
            return;
        }
        out.commit(at + 1 + plain);
        put_json_rest(out, s, plain);
        return;
    }
#endif
    out.put('"');
    put_json_rest(out, s, 0);
}

void append_json_string(std::string& out, std::string_view s) {
    string_target target{out};
    target.put('"');
    put_json_rest(target, s, 0);
}

// How many of the n bytes at p are ASCII, counted sixteen at a time where
// SSE2 is there.
std::size_t ascii_run(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
        if (high != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(high));
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80)
        ++i;
    return i;
}

void append_well_formed(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII goes across in runs.
        std::size_t run = ascii_run(s.data() + i, s.size() - i);
        out.append(s.substr(i, run));
        i += run;
        if (i == s.size())
            break;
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
