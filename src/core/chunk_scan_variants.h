// The first pass's variants themselves: a plain byte loop, SSE2 (every
// x86-64), AVX2 (run only where the CPU has it) and NEON (every aarch64;
// armhf when the build asks for NEON).  In a header so that the line visit
// can take its variant's scan inline rather than through a pointer.
#pragma once

#include "core/chunk_scan.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DIAGPIPE_X86 1
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace diagpipe::scans {

template <bool parens> inline scan_bits scan_plain(const unsigned char* p) {
    scan_bits bits;
    for (std::size_t i = 0; i < scan_width; ++i) {
        std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] <= last_stop_candidate)
            bits.stops |= bit;
        if (parens && p[i] == '(')
            bits.parens |= bit;
    }
    return bits;
}

#if defined(DIAGPIPE_X86) && defined(__SSE2__)
template <bool parens> inline scan_bits scan_sse2(const unsigned char* p) {
    const __m128i top = _mm_set1_epi8(last_stop_candidate);
    const __m128i open = _mm_set1_epi8('(');
    scan_bits bits;
    for (std::size_t k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // v <= top where the unsigned minimum of the two is v.
        auto stops =
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)));
        bits.stops |= std::uint64_t{stops} << (16 * k);
        if (parens) {
            auto opens = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open)));
            bits.parens |= std::uint64_t{opens} << (16 * k);
        }
    }
    return bits;
}
#define DIAGPIPE_HAVE_SSE2 1
#endif

#if defined(DIAGPIPE_X86) && (defined(__GNUC__) || defined(__clang__))
template <bool parens>
__attribute__((target("avx2"))) inline scan_bits scan_avx2(const unsigned char* p) {
    const __m256i top = _mm256_set1_epi8(last_stop_candidate);
    const __m256i open = _mm256_set1_epi8('(');
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto mask = [](__m256i hits) __attribute__((target("avx2"))) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))};
    };
    scan_bits bits;
    bits.stops = mask(_mm256_cmpeq_epi8(_mm256_min_epu8(low, top), low)) |
                 mask(_mm256_cmpeq_epi8(_mm256_min_epu8(high, top), high)) << 32;
    if (parens)
        bits.parens = mask(_mm256_cmpeq_epi8(low, open)) | mask(_mm256_cmpeq_epi8(high, open))
                                                               << 32;
    return bits;
}

// The '*'s first: where a block holds one, most do not look further.
__attribute__((target("avx2"))) inline bool quiet_avx2(const unsigned char* p) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i star = _mm256_set1_epi8('*');
    __m256i stars = _mm256_or_si256(_mm256_cmpeq_epi8(low, star), _mm256_cmpeq_epi8(high, star));
    if (_mm256_testz_si256(stars, stars) == 0)
        return false;
    // The same bytes one on: a CR with an LF behind it is quiet.
    __m256i low_behind = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    __m256i high_behind = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
    const __m256i nul = _mm256_setzero_si256();
    const __m256i ctrl_z = _mm256_set1_epi8(0x1A);
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i loud = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, nul), _mm256_cmpeq_epi8(high, nul)),
        _mm256_or_si256(_mm256_cmpeq_epi8(low, ctrl_z), _mm256_cmpeq_epi8(high, ctrl_z)));
    loud = _mm256_or_si256(
        loud, _mm256_andnot_si256(_mm256_cmpeq_epi8(low_behind, lf), _mm256_cmpeq_epi8(low, cr)));
    loud = _mm256_or_si256(
        loud, _mm256_andnot_si256(_mm256_cmpeq_epi8(high_behind, lf), _mm256_cmpeq_epi8(high, cr)));
    return _mm256_testz_si256(loud, loud) != 0;
}
#define DIAGPIPE_HAVE_AVX2 1
#endif

#if defined(__ARM_NEON)
// Sixty-four compare results (0 or 0xFF) as one bit each: every lane keeps
// its bit's weight, and pairwise sums gather a byte per eight lanes.  Only
// 64-bit pairwise adds, so that it serves armhf's NEON as well.
inline std::uint64_t neon_mask64(uint8x16_t c0, uint8x16_t c1, uint8x16_t c2, uint8x16_t c3) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    auto half_sums = [&](uint8x16_t c) {
        uint8x16_t t = vandq_u8(c, weights);
        return vpadd_u8(vget_low_u8(t), vget_high_u8(t));
    };
    uint8x8_t sums =
        vpadd_u8(vpadd_u8(half_sums(c0), half_sums(c1)), vpadd_u8(half_sums(c2), half_sums(c3)));
    return vget_lane_u64(vreinterpret_u64_u8(sums), 0);
}

template <bool parens> inline scan_bits scan_neon(const unsigned char* p) {
    const uint8x16_t top = vdupq_n_u8(last_stop_candidate);
    const uint8x16_t open = vdupq_n_u8('(');
    uint8x16_t v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32),
               v3 = vld1q_u8(p + 48);
    scan_bits bits;
    bits.stops =
        neon_mask64(vcleq_u8(v0, top), vcleq_u8(v1, top), vcleq_u8(v2, top), vcleq_u8(v3, top));
    if (parens)
        bits.parens = neon_mask64(vceqq_u8(v0, open), vceqq_u8(v1, open), vceqq_u8(v2, open),
                                  vceqq_u8(v3, open));
    return bits;
}

// Whether any lane of c is set.
inline bool any_lane(uint8x16_t c) {
    uint8x8_t folded = vorr_u8(vget_low_u8(c), vget_high_u8(c));
    return vget_lane_u64(vreinterpret_u64_u8(folded), 0) != 0;
}

// The '*'s first: where a block holds one, most do not look further.
inline bool quiet_neon(const unsigned char* p) {
    uint8x16_t v[4];
    uint8x16_t stars = vdupq_n_u8(0);
    for (std::size_t k = 0; k < 4; ++k) {
        v[k] = vld1q_u8(p + 16 * k);
        stars = vorrq_u8(stars, vceqq_u8(v[k], vdupq_n_u8('*')));
    }
    if (any_lane(stars))
        return false;
    uint8x16_t loud = vdupq_n_u8(0);
    for (std::size_t k = 0; k < 4; ++k) {
        // The same bytes one on: a CR with an LF behind it is quiet.
        uint8x16_t behind = vld1q_u8(p + 16 * k + 1);
        uint8x16_t lone_cr =
            vbicq_u8(vceqq_u8(v[k], vdupq_n_u8('\r')), vceqq_u8(behind, vdupq_n_u8('\n')));
        uint8x16_t halts =
            vorrq_u8(vceqq_u8(v[k], vdupq_n_u8(0)), vceqq_u8(v[k], vdupq_n_u8(0x1A)));
        loud = vorrq_u8(loud, vorrq_u8(halts, lone_cr));
    }
    return !any_lane(loud);
}
#define DIAGPIPE_HAVE_NEON 1
#endif

} // namespace diagpipe::scans
