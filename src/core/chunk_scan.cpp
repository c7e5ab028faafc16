// The first pass's variants: a plain byte loop, SSE2 (every x86-64), AVX2
// (chosen at run time, so that the program still runs on any x86-64) and
// NEON (every aarch64; armhf when the build asks for NEON).

#include "core/chunk_scan.h"

#include "core/chunk_scan_variants.h"

#include <array>

namespace diagpipe {

using namespace scans;

namespace {

constexpr std::array<scan_variant, 4> fastest_first = {scan_variant::avx2, scan_variant::neon,
                                                       scan_variant::sse2, scan_variant::plain};

} // namespace

bool scan_available(scan_variant v) {
    bool built = v == scan_variant::plain;
#if defined(DIAGPIPE_HAVE_SSE2)
    built = built || v == scan_variant::sse2;
#endif
#if defined(DIAGPIPE_HAVE_AVX2)
    // Compiled in everywhere on x86; run only where the CPU has it.
    built = built || (v == scan_variant::avx2 && __builtin_cpu_supports("avx2") != 0);
#endif
#if defined(DIAGPIPE_HAVE_NEON)
    built = built || v == scan_variant::neon;
#endif
    return built;
}

scan_variant best_scan_variant() {
    for (scan_variant v : fastest_first) {
        if (scan_available(v))
            return v;
    }
    return scan_variant::plain;
}

namespace {

// One variant's functions.
struct variant_scans {
    window_scan with_parens;
    window_scan bare;
    quiet_scan quiet;
};

variant_scans scans_of(scan_variant v) {
    if (!scan_available(v))
        v = scan_variant::plain;
    switch (v) {
#if defined(DIAGPIPE_HAVE_SSE2)
    case scan_variant::sse2:
        return {scan_sse2<true>, scan_sse2<false>, nullptr};
#endif
#if defined(DIAGPIPE_HAVE_AVX2)
    case scan_variant::avx2:
        return {scan_avx2<true>, scan_avx2<false>, quiet_avx2};
#endif
#if defined(DIAGPIPE_HAVE_NEON)
    case scan_variant::neon:
        return {scan_neon<true>, scan_neon<false>, quiet_neon};
#endif
    default:
        return {scan_plain<true>, scan_plain<false>, nullptr};
    }
}

} // namespace

window_scan scan_for(scan_variant v, bool parens) {
    variant_scans s = scans_of(v);
    return parens ? s.with_parens : s.bare;
}

quiet_scan quiet_for(scan_variant v) {
    return scans_of(v).quiet;
}

const char* scan_name(scan_variant v) {
    switch (v) {
    case scan_variant::sse2:
        return "sse2";
    case scan_variant::avx2:
        return "avx2";
    case scan_variant::neon:
        return "neon";
    case scan_variant::plain:
        break;
    }
    return "plain";
}

bool scan_by_name(std::string_view name, scan_variant& v) {
    for (scan_variant candidate : fastest_first) {
        if (name == scan_name(candidate) && scan_available(candidate)) {
            v = candidate;
            return true;
        }
    }
    return false;
}

std::string available_scans() {
    std::string names;
    for (auto it = fastest_first.rbegin(); it != fastest_first.rend(); ++it) {
        if (!scan_available(*it))
            continue;
        if (!names.empty())
            names += ' ';
        names += scan_name(*it);
    }
    return names;
}

} // namespace diagpipe
