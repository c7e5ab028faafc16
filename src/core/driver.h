// The filter as a whole: set up the working buffer, cut the input into lines,
// hand each to the parser of the input's format, finish the stream.
#pragma once

#include "core/chunk_scan.h"
#include "core/stream_buffers.h"
#include "platform/platform.h"
#include "recognize/parser_state.h"

#include <cstddef>
#include <span>

namespace diagpipe {

inline constexpr std::size_t max_buffer_size = 64000;
inline constexpr std::size_t max_line_length = 132; // longer lines are cut

inline constexpr int exit_ok = 0;
inline constexpr int exit_io_failed = 1;   // a read or a write failed
inline constexpr int exit_bad_setting = 2; // DIAGPIPE_SCAN names no scan here
inline constexpr int exit_no_buffer = 3;   // the working buffer could not be had

// Everything one run owns, so that every run starts from fresh state.
struct filter_run {
    stream_buffers buffers;
    parser_state parsers;
    std::span<const parser> parser_order; // what detection tries, in order
    parser active_parser = nullptr;       // chosen by the first accepted line
    char line_buffer[max_line_length + 1] = {};
    std::size_t line_pos = 0;                // where the next character of the line goes
    scan_variant scan = scan_variant::plain; // the first pass's variant
};

// The parsers that detection tries, in this order.
std::span<const parser> default_parser_order();

// The main loop: cuts the input into lines of at most 132 characters and
// dispatches each, up to the end of the input or its first NUL; the last
// line, which no line end closed, is left in line_buffer.  read_lines finds
// each line's end (LF or CR LF) and the bytes text mode treats apart (a lone
// CR, a Ctrl-Z, a NUL) from the bits of the first pass, which scans the
// input half sixty-four bytes at a time, and hands a line that lies whole
// inside it to dispatch_line where it stands, its line end overwritten by
// the NUL; other lines are collected in line_buffer.
// read_lines_bytewise takes one byte at a time, always through line_buffer,
// and is the reference that read_lines must match byte for byte.
void read_lines(filter_run& run);
void read_lines_bytewise(filter_run& run);

// Once the format is known and no line is being collected, takes the lines
// that lie whole in [pos, end) from the bits of the run's variant of the
// first pass, and returns the start of the first line it leaves to the
// general loop: one ended by a lone CR, a NUL or a Ctrl-Z, one longer than
// 132 bytes, or one that ends past the last whole block of sixty-four bytes
// from pos.  Where the format is the severity prefix, it may pass over
// blocks without a '*' whole: then a longer line that does not begin with
// '*' goes along, and a line whose CR LF straddles the last block's end
// may be left.  Returns pos while the format is unknown.
unsigned char* visit_whole_lines(filter_run& run, unsigned char* pos, const unsigned char* end);

// Runs the filter from standard input to standard output and returns the
// exit status.  Tests may hand in parsers, a main loop and the first pass's
// variant of their own.
int run_filter(platform& io, std::span<const parser> parser_order = default_parser_order(),
               void (*main_loop)(filter_run&) = read_lines,
               scan_variant variant = best_scan_variant());

// Offers one line to the parsers: while no format is known, to each in turn
// until one accepts it; afterwards to the chosen one alone.
void dispatch_line(filter_run& run, char* line);

} // namespace diagpipe
