// The filter's main loop and the choice of the input's format.

#include "core/driver.h"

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

// The lines that lie whole in [pos, end), once the format is known and no
// line is being collected, found from the first pass's bits: a window of
// sixty-four bytes scanned at a line's start serves the lines inside it,
// and a second one behind it a line that goes past it.  A line the format
// rejects is passed over unread; the others are dispatched where they
// stand.  Returns the start of the first line it leaves to the general
// loop: one ended by a lone CR, a NUL or a Ctrl-Z, one longer than two
// windows or than 132 bytes, or one within the last window's width.
template <bool location_first>
unsigned char* visit_lines(filter_run& run, unsigned char* pos, const unsigned char* end) {
    // Only location-first lines need their '('.
    const window_scan scan = scan_for(run.scan, location_first);
    const unsigned char* base = pos;
    scan_bits window = scan(pos);
    while (end - pos >= static_cast<std::ptrdiff_t>(scan_width)) {
        if (pos >= base + scan_width) {
            base = pos;
            window = scan(pos);
        }
        auto offset = static_cast<unsigned>(pos - base);
        std::uint64_t stops = first_stop(pos, window.stops >> offset);
        unsigned char* stop;
        unsigned char* paren = nullptr;
        if (stops != 0) {
            stop = pos + __builtin_ctzll(stops);
            if constexpr (location_first) {
                std::uint64_t parens = (window.parens >> offset) & below_lowest(stops);
                if (parens != 0)
                    paren = pos + __builtin_ctzll(parens);
            }
        } else {
            // The line goes on past the window: one more behind it.
            unsigned char* behind = const_cast<unsigned char*>(base) + scan_width;
            if (end - behind < static_cast<std::ptrdiff_t>(scan_width))
                return pos;
            scan_bits next = scan(behind);
            next.stops = first_stop(behind, next.stops);
            if (next.stops == 0)
                return pos;
            stop = behind + __builtin_ctzll(next.stops);
            if constexpr (location_first) {
                std::uint64_t parens = window.parens >> offset;
                std::uint64_t later = next.parens & below_lowest(next.stops);
                if (parens != 0)
                    paren = pos + __builtin_ctzll(parens);
                else if (later != 0)
                    paren = behind + __builtin_ctzll(later);
            }
            base = behind;
            window = next;
        }
        unsigned char* after = stop + 1;
        if (*stop != '\n') {
            if (*stop != '\r' || after == end || *after != '\n')
                return pos; // a lone CR, a NUL or a Ctrl-Z
            ++after;        // CR LF, taken as one
        }
        auto length = static_cast<std::size_t>(stop - pos);
        if (length > max_line_length)
            return pos;
        // A line its parser would reject untouched: no '*' first for the
        // severity prefix, no '(' for location-first.
        if (location_first ? paren == nullptr : *pos != '*') {
            pos = after;
            continue;
        }
        run.buffers.input_pos = after;
        *stop = '\0';
        run.parsers.line_end = reinterpret_cast<char*>(stop);
        run.parsers.first_paren = reinterpret_cast<char*>(paren);
        // The format is known here: its parser is called without a look at
        // which one is active.
        if constexpr (location_first)
            (void)parse_location_first(run.parsers, run.buffers, reinterpret_cast<char*>(pos));
        else
            (void)parse_severity_prefix(run.parsers, run.buffers, reinterpret_cast<char*>(pos));
        run.parsers.line_end = nullptr;
        run.parsers.first_paren = nullptr;
        pos = after;
    }
    return pos;
}

} // namespace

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
        if (run.line_pos == 0 && end - pos >= static_cast<std::ptrdiff_t>(scan_width)) {
            if (run.active_parser == parse_severity_prefix)
                pos = visit_lines<false>(run, pos, end);
            else if (run.active_parser == parse_location_first)
                pos = visit_lines<true>(run, pos, end);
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
