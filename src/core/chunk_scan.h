// The first pass over the input: sixty-four bytes at a time, as bit masks
// of the control bytes up to Ctrl-Z (among them all that end a line or
// that text mode treats apart: LF, CR, NUL, Ctrl-Z) and of every '('.  Lines are then visited from
// those bits, and a line that cannot be a diagnostic is never read byte by byte.  One variant per
// instruction set; the plain one is the reference that the others must match bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace diagpipe {

enum class scan_variant { plain, sse2, avx2, neon };

inline constexpr std::size_t scan_width = 64;

// Bit i stands for byte i of the window.  A byte at or below 0x1A is a
// stop candidate: one compare finds them, and the caller passes over the
// rare TAB or other control byte among them.
struct scan_bits {
    std::uint64_t stops = 0;
    std::uint64_t parens = 0; // left 0 by a scan that does not look for them
};

// Reads exactly scan_width bytes at p.
using window_scan = scan_bits (*)(const unsigned char* p);

// Whether the scan_width bytes at p hold no '*', NUL, Ctrl-Z or lone CR:
// once the format is the severity prefix, no line in such a block can be a
// diagnostic unless it began with '*' before it, and none needs the general
// loop.  Reads one byte more, to tell a CR LF from a lone CR.
using quiet_scan = bool (*)(const unsigned char* p);

// The stop candidates' bound.
inline constexpr unsigned char last_stop_candidate = 0x1A;

// Whether this build and this CPU can run the variant.
bool scan_available(scan_variant v);

// The fastest variant available.
scan_variant best_scan_variant();

// The variant's scan, with or without the parens; the plain one where v is
// not available.
window_scan scan_for(scan_variant v, bool parens = true);

// The variant's quiet-block check, or nullptr: the plain and SSE2 visits
// pass over no blocks, as there the check costs more than it saves.
quiet_scan quiet_for(scan_variant v);

const char* scan_name(scan_variant v);

// The variant of that name, when it is available; false otherwise.
bool scan_by_name(std::string_view name, scan_variant& v);

// The names of the variants available, with blanks between.
std::string available_scans();

} // namespace diagpipe
