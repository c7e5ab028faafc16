// Small operations on a diagnostic line that both parsers share.

#include "recognize/text_helpers.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagpipe {

namespace {

bool is_white_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

void move_to_front(char* to, const char* from) {
    std::memmove(to, from, std::strlen(from) + 1);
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

#if defined(__SSE2__)
// Sixteen bytes a step.  Aligned loads never cross a page, so the bytes read
// before the text or behind its NUL are always there to read; they are
// masked off or lie behind the NUL, and never decide the result.  The
// address sanitizer would call those reads overflows, so it is kept out.
__attribute__((no_sanitize_address)) char* find_char_fast(char* text, char c) {
    auto address = reinterpret_cast<std::uintptr_t>(text);
    char* block = text - (address & 15);
    const __m128i wanted = _mm_set1_epi8(c);
    const __m128i nul = _mm_setzero_si128();
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wanted), _mm_cmpeq_epi8(v, nul))));
    mask &= ~0U << (address & 15);
    while (mask == 0) {
        block += 16;
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wanted), _mm_cmpeq_epi8(v, nul))));
    }
    char* hit = block + __builtin_ctz(mask);
    return *hit == c ? hit : nullptr;
}
#else
char* find_char_fast(char* text, char c) {
    return find_char(text, c);
}
#endif

char* split_location(char* line, file_name& name) {
    char* open = find_char_fast(line, '(');
    if (open == nullptr)
        return nullptr;
    return split_location_at(line, open, name);
}

std::uint16_t read_line_number(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // The common number: up to four digits right at the start, then no
    // further digit.  Anything else goes the general way below.
    quick_number quick = leading_digits(text);
    if (quick.digits > 0 && !(p[quick.digits] >= '0' && p[quick.digits] <= '9'))
        return static_cast<std::uint16_t>(quick.value);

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

closed_location close_location_further(char* text) {
    char* close = find_char_fast(text, ')');
    if (close == nullptr)
        return {0, nullptr};
    *close = '\0';
    return {read_line_number(text), close + 1};
}

} // namespace diagpipe
