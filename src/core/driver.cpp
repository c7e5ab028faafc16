// The filter's main loop and the choice of the input's format.

#include "core/driver.h"

#include "core/chunk_scan_variants.h"
#include "core/line_scan.h"
#include "core/message_stream.h"
#include "recognize/location_first.h"
#include "recognize/severity_prefix.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace diagpipe {

namespace {

// Detection tries the parsers in this order; the first to accept a line
// becomes the run's only parser.
constexpr std::array<parser, 2> detection_order = {parse_severity_prefix, parse_location_first};

// Ends the current line and hands it on.
void end_line(filter_run& run) {
    run.line_buffer[run.line_pos] = '\0';
    run.parsers.line_end = run.line_buffer + run.line_pos;
    dispatch_line(run, run.line_buffer);
    run.parsers.line_end = nullptr;
    run.line_pos = 0;
}

// Adds one byte to the line; a CR or an LF ends the line instead.  Bytes
// beyond 132 are dropped up to the line's end.
void add_byte(filter_run& run, unsigned char c) {
    if (c == '\r' || c == '\n')
        end_line(run);
    else if (run.line_pos < max_line_length)
        run.line_buffer[run.line_pos++] = static_cast<char>(c);
}

} // namespace

std::span<const parser> default_parser_order() {
    return detection_order;
}

void dispatch_line(filter_run& run, char* line) {
    // Once the format is known, a line its parser rejects is dropped.  The
    // two parsers of the detection order are called directly.
    if (run.active_parser == parse_location_first) {
        (void)parse_location_first(run.parsers, run.buffers, line);
        return;
    }
    if (run.active_parser == parse_severity_prefix) {
        (void)parse_severity_prefix(run.parsers, run.buffers, line);
        return;
    }
    if (run.active_parser != nullptr) {
        (void)run.active_parser(run.parsers, run.buffers, line);
        return;
    }
    // A parser further down sees the line as the ones before it left it.
    for (parser p : run.parser_order) {
        if (p(run.parsers, run.buffers, line) == 1) {
            run.active_parser = p;
            return;
        }
    }
}

void read_lines_bytewise(filter_run& run) {
    stream_buffers& b = run.buffers;
    // A NUL in the data ends the input just as its real end does.
    for (unsigned char c = next_byte(b); c != 0; c = next_byte(b))
        add_byte(run, c);
}

namespace {

// Adds bytes of a line to line_buffer, as many as it has room for.
void append_to_line(filter_run& run, const unsigned char* p, std::size_t n) {
    std::size_t take = std::min(n, max_line_length - run.line_pos);
    std::memcpy(run.line_buffer + run.line_pos, p, take);
    run.line_pos += take;
}

// The lowest set bit's mask of the bits below it.
inline std::uint64_t below_lowest(std::uint64_t bits) {
    return (bits & (0 - bits)) - 1;
}

// The first stop among the candidates at p's bits, or 0.
inline std::uint64_t first_stop(const unsigned char* p, std::uint64_t candidates) {
    while (candidates != 0 && !stops_line(p[__builtin_ctzll(candidates)]))
        candidates &= candidates - 1;
    return candidates;
}

// The bits at and above bit k, for k below 64.
inline std::uint64_t from_bit(std::uint64_t k) {
    return ~std::uint64_t{0} << k;
}

// The start of the line in progress at base, after the blocks from first
// to base were passed over with the line in progress at first begun at
// start: behind the last LF among them, found from the top of their stop
// candidates, or start.
template <window_scan scan>
[[gnu::always_inline]] inline unsigned char*
line_start_before(unsigned char* start, const unsigned char* first, unsigned char* base) {
    while (base != first) {
        base -= scan_width;
        for (std::uint64_t stops = scan(base).stops; stops != 0;) {
            unsigned k = 63 - static_cast<unsigned>(__builtin_clzll(stops));
            if (base + k < start)
                return start;
            if (base[k] == '\n')
                return base + k + 1;
            stops &= ~(std::uint64_t{1} << k);
        }
    }
    return start;
}

// Passes over the blocks from base on that the quiet scan clears, while the
// line in progress at base, from *line, does not begin with '*': no line in
// them can be a severity-prefix diagnostic, and none needs the general
// loop.  Returns the first block not passed over, with *line set to the
// start of the line in progress there.  The quiet scan reads one byte past
// its block, so a block that ends the data is left.
// Without a quiet scan (location-first, or a variant without one) it
// passes over nothing.
template <window_scan scan, quiet_scan quiet>
[[gnu::always_inline]] inline unsigned char*
pass_quiet_blocks(unsigned char* base, unsigned char** line, const unsigned char* end) {
    if constexpr (quiet == nullptr)
        return base;
    // Where a block is left, the line is not looked at: it may start at
    // the data's end.
    if (end - base <= static_cast<std::ptrdiff_t>(scan_width) || **line == '*')
        return base;
    unsigned char* first = base;
    while (end - base > static_cast<std::ptrdiff_t>(scan_width) && quiet(base))
        base += scan_width;
    if (base != first)
        *line = line_start_before<scan>(*line, first, base);
    return base;
}

// The lines that lie whole in [pos, end), once the format is known and no
// line is being collected, found from the first pass's bits.  The pass
// steps through blocks of sixty-four bytes laid end to end from pos, so
// each byte is scanned once, and the lines are taken from the bits of the
// block they end in.  A line the format rejects is passed over unread; the
// others are dispatched where they stand.  For the severity prefix, where
// the variant has a quiet scan, whole blocks without a '*' are passed over
// too, and with them any line longer than 132 bytes that does not begin
// with '*': its parser rejects it, cut or not.  Returns the start of the first
// line it leaves to the general loop: one ended by a lone CR, a NUL or a
// Ctrl-Z, one longer than 132 bytes, or one that ends in the last
// sixty-four bytes or beyond.
//
// The scan is a template argument, so that each variant's is taken inline;
// the visits below give each variant a function of its own.
template <bool location_first, window_scan scan, quiet_scan quiet>
[[gnu::always_inline]] inline unsigned char* visit_lines(filter_run& run, unsigned char* pos,
                                                         const unsigned char* end) {
    unsigned char* base = pass_quiet_blocks<scan, quiet>(pos, &pos, end);
    if (end - base < static_cast<std::ptrdiff_t>(scan_width))
        return pos;
    scan_bits block = scan(base);
    // The block's bits from the current line's start on: all of them where
    // the line began in a block before.
    std::uint64_t line_bits = ~std::uint64_t{0};
    // The current line's first '(', once found in a block before its end's.
    unsigned char* paren = nullptr;
    for (;;) {
        std::uint64_t stops = first_stop(base, block.stops & line_bits);
        if (stops == 0) {
            // The line goes on into the next block.
            if constexpr (location_first) {
                std::uint64_t parens = block.parens & line_bits;
                if (paren == nullptr && parens != 0)
                    paren = base + __builtin_ctzll(parens);
            }
            base += scan_width;
            base = pass_quiet_blocks<scan, quiet>(base, &pos, end);
            if (end - base < static_cast<std::ptrdiff_t>(scan_width) ||
                base - pos > static_cast<std::ptrdiff_t>(max_line_length))
                return pos;
            block = scan(base);
            line_bits = ~std::uint64_t{0};
            continue;
        }
        unsigned char* stop = base + __builtin_ctzll(stops);
        unsigned char* after = stop + 1;
        if (*stop != '\n') {
            if (*stop != '\r' || after == end || *after != '\n')
                return pos; // a lone CR, a NUL or a Ctrl-Z
            ++after;        // CR LF, taken as one
        }
        auto length = static_cast<std::size_t>(stop - pos);
        if (length > max_line_length)
            return pos;
        if constexpr (location_first) {
            if (paren == nullptr) {
                std::uint64_t parens = block.parens & line_bits & below_lowest(stops);
                if (parens != 0)
                    paren = base + __builtin_ctzll(parens);
            }
        }
        // A line its parser would reject untouched: no '*' first for the
        // severity prefix, no '(' for location-first.
        if (location_first ? paren != nullptr : *pos == '*') {
            run.buffers.input_pos = after;
            *stop = '\0';
            run.parsers.line_end = reinterpret_cast<char*>(stop);
            run.parsers.first_paren = reinterpret_cast<char*>(paren);
            // The format is known here: its parser is called without a
            // look at which one is active.  It may rewrite the line, but
            // no byte behind it, so the block's bits stay true.
            if constexpr (location_first)
                (void)parse_location_first(run.parsers, run.buffers, reinterpret_cast<char*>(pos));
            else
                (void)parse_severity_prefix(run.parsers, run.buffers, reinterpret_cast<char*>(pos));
            run.parsers.line_end = nullptr;
            run.parsers.first_paren = nullptr;
        }
        pos = after;
        paren = nullptr;
        auto offset = static_cast<std::uint64_t>(pos - base);
        if (offset >= scan_width) {
            // The line end was the block's last byte (or its CR was).
            base += scan_width;
            base = pass_quiet_blocks<scan, quiet>(base, &pos, end);
            if (end - base < static_cast<std::ptrdiff_t>(scan_width))
                return pos;
            block = scan(base);
            line_bits =
                pos > base ? from_bit(static_cast<std::uint64_t>(pos - base)) : ~std::uint64_t{0};
        } else {
            line_bits = from_bit(offset);
        }
    }
}

// A visit of lines, with the first pass's variant and the format fixed.
using line_visit = unsigned char* (*)(filter_run& run, unsigned char* pos,
                                      const unsigned char* end);

// Only location-first lines need their '('.
template <bool location_first>
unsigned char* visit_plain(filter_run& run, unsigned char* pos, const unsigned char* end) {
    return visit_lines<location_first, scans::scan_plain<location_first>, nullptr>(run, pos, end);
}
#if defined(DIAGPIPE_HAVE_SSE2)
template <bool location_first>
unsigned char* visit_sse2(filter_run& run, unsigned char* pos, const unsigned char* end) {
    return visit_lines<location_first, scans::scan_sse2<location_first>, nullptr>(run, pos, end);
}
#endif
#if defined(DIAGPIPE_HAVE_AVX2)
// Built for AVX2 as a whole, so that the scan's AVX2 code can be inline.
template <bool location_first>
__attribute__((target("avx2"))) unsigned char* visit_avx2(filter_run& run, unsigned char* pos,
                                                          const unsigned char* end) {
    constexpr quiet_scan quiet = location_first ? nullptr : scans::quiet_avx2;
    return visit_lines<location_first, scans::scan_avx2<location_first>, quiet>(run, pos, end);
}
#endif
#if defined(DIAGPIPE_HAVE_NEON)
template <bool location_first>
unsigned char* visit_neon(filter_run& run, unsigned char* pos, const unsigned char* end) {
    constexpr quiet_scan quiet = location_first ? nullptr : scans::quiet_neon;
    return visit_lines<location_first, scans::scan_neon<location_first>, quiet>(run, pos, end);
}
#endif

// The visit for the run's variant of the first pass and the format.
line_visit visit_for(scan_variant v, bool location_first) {
    if (!scan_available(v))
        v = scan_variant::plain;
    switch (v) {
#if defined(DIAGPIPE_HAVE_SSE2)
    case scan_variant::sse2:
        return location_first ? visit_sse2<true> : visit_sse2<false>;
#endif
#if defined(DIAGPIPE_HAVE_AVX2)
    case scan_variant::avx2:
        return location_first ? visit_avx2<true> : visit_avx2<false>;
#endif
#if defined(DIAGPIPE_HAVE_NEON)
    case scan_variant::neon:
        return location_first ? visit_neon<true> : visit_neon<false>;
#endif
    default:
        return location_first ? visit_plain<true> : visit_plain<false>;
    }
}

} // namespace

unsigned char* visit_whole_lines(filter_run& run, unsigned char* pos, const unsigned char* end) {
    if (end - pos < static_cast<std::ptrdiff_t>(scan_width))
        return pos;
    if (run.active_parser == parse_severity_prefix)
        return visit_for(run.scan, false)(run, pos, end);
    if (run.active_parser == parse_location_first)
        return visit_for(run.scan, true)(run, pos, end);
    return pos;
}

void read_lines(filter_run& run) {
    stream_buffers& b = run.buffers;
    for (;;) {
        unsigned char* pos = b.input_pos;
        unsigned char* end = b.input_half + b.input_count;
        if (pos == end) {
            // The half is used up: refill it through next_byte, and take the
            // byte it hands out on its own.
            unsigned char c = next_byte(b);
            if (c == 0)
                return;
            add_byte(run, c);
            continue;
        }
        // Once the format is known, most lines go by in the first pass's
        // windows; the general loop below takes the one they stop at.
        if (run.line_pos == 0) {
            pos = visit_whole_lines(run, pos, end);
            b.input_pos = pos;
        }
        // One pass finds the line's end and anything text mode treats apart,
        // and, once the format is location-first, whether the line has a
        // '(' at all.  Where nobody looked, paren stays non-null.
        unsigned char* paren = pos;
        unsigned char* stop = run.active_parser == parse_location_first
                                  ? find_line_stop<true>(pos, end, &paren)
                                  : find_line_stop(pos, end);
        if (stop == end) {
            append_to_line(run, pos, static_cast<std::size_t>(end - pos));
            b.input_pos = end;
            continue;
        }
        unsigned char c = *stop;
        unsigned char* next = stop + 1;
        if (c == '\r' && next < end && *next == '\n') {
            c = '\n'; // CR LF, the common line end, taken as one
            ++next;
        }
        if (c == '\n') {
            auto length = static_cast<std::size_t>(stop - pos);
            b.input_pos = next;
            if (run.line_pos == 0 && length <= max_line_length) {
                // Once the format is the severity prefix, a line that does
                // not begin with '*' is one its parser rejects untouched:
                // it is passed over at the speed of finding line ends.
                if (run.active_parser == parse_severity_prefix && *pos != '*')
                    continue;
                // Likewise a line without a '(' for the location-first one.
                if (paren == nullptr)
                    continue;
                // A whole line inside the half is dispatched where it
                // stands: its line end, consumed, becomes its NUL.
                *stop = '\0';
                run.parsers.line_end = reinterpret_cast<char*>(stop);
                if (run.active_parser == parse_location_first)
                    run.parsers.first_paren = reinterpret_cast<char*>(paren);
                dispatch_line(run, reinterpret_cast<char*>(pos));
                run.parsers.line_end = nullptr;
                run.parsers.first_paren = nullptr;
            } else {
                append_to_line(run, pos, length);
                end_line(run);
            }
            continue;
        }
        append_to_line(run, pos, static_cast<std::size_t>(stop - pos));
        if (c == '\r') {
            b.input_pos = next; // a lone CR is dropped
        } else if (c == 0) {
            b.input_pos = next; // a NUL ends the input
            return;
        } else {
            end_chunk_data(b, stop); // a Ctrl-Z ends the chunk's data
        }
    }
}

int run_filter(platform& io, std::span<const parser> parser_order, void (*main_loop)(filter_run&),
               scan_variant variant) {
    io.set_output_binary();

    // Both halves need at least one byte; with less memory than that there
    // is nothing to run on, and nothing has been written yet.
    std::size_t buffer_size = std::min(io.free_memory(max_buffer_size), max_buffer_size);
    if (buffer_size < 2)
        return exit_no_buffer;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[buffer_size]());
    if (!buffer)
        return exit_no_buffer;

    filter_run run;
    run.parser_order = parser_order;
    run.scan = variant;
    stream_buffers& b = run.buffers;
    b.io = &io;
    b.chunk_size = static_cast<std::uint16_t>(buffer_size / 2);
    b.input_half = buffer.get();
    b.input_pos = b.input_half;
    b.output_half = buffer.get() + b.chunk_size;
    b.output_pos = b.output_half;

    write_signature(b);

    main_loop(run);
    // The last line goes out even when it is empty or has no line end.
    end_line(run);

    write_end_mark(b);
    flush_output(b, static_cast<std::uint16_t>(b.output_pos - b.output_half));

    return b.read_failed || b.write_failed ? exit_io_failed : exit_ok;
}

} // namespace diagpipe
