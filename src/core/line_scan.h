// Finds where a line stops inside the input half: at its LF, a CR, a NUL or
// a Ctrl-Z, whichever comes first; and, when asked, its first '('.  Sixteen
// bytes a step where SSE2 is there (every x86-64); the plain loop is the
// reference, and the form elsewhere.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagpipe {

inline bool stops_line(unsigned char c) {
    return c == '\n' || c == '\r' || c == 0 || c == 0x1A;
}

// The first byte of [p, end) that stops a line, or end.
inline unsigned char* find_line_stop_plain(unsigned char* p, const unsigned char* end) {
    while (p < end && !stops_line(*p))
        ++p;
    return p;
}

// The same, never reading outside [p, end).  With track_paren, *paren is
// set to the first '(' before the stop, or nullptr: a line without one
// cannot be a location-first diagnostic, and is passed over unread.
template <bool track_paren = false>
inline unsigned char* find_line_stop(unsigned char* p, const unsigned char* end,
                                     unsigned char** paren = nullptr) {
    unsigned char* first_paren = nullptr;
#if defined(__SSE2__)
    // All four lie at or below 0x1A: one unsigned compare finds them, with
    // the rare TAB or other control byte as a false hit looked past.
    const __m128i top = _mm_set1_epi8(0x1A);
    const __m128i open = _mm_set1_epi8('(');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)));
        if constexpr (track_paren) {
            if (first_paren == nullptr) {
                auto parens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open)));
                if (parens != 0)
                    first_paren = p + __builtin_ctz(parens);
            }
        }
        while (mask != 0) {
            unsigned char* hit = p + __builtin_ctz(mask);
            if (stops_line(*hit)) {
                if constexpr (track_paren)
                    *paren = first_paren != nullptr && first_paren < hit ? first_paren : nullptr;
                return hit;
            }
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    unsigned char* stop = find_line_stop_plain(p, end);
    if constexpr (track_paren) {
        // The tail, shorter than sixteen bytes; without SSE2 the whole line.
        // cppcheck-suppress knownConditionTrueFalse ; not so where SSE2 is
        if (first_paren == nullptr) {
            auto n = static_cast<std::size_t>(stop - p);
            // cppcheck-suppress nullPointerRedundantCheck ; p points into the line
            first_paren = static_cast<unsigned char*>(std::memchr(p, '(', n));
        }
        *paren = first_paren;
    }
    return stop;
}

} // namespace diagpipe
