// The filter's main loop and the choice of the input's format.

#include "core/driver.h"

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
    dispatch_line(run, run.line_buffer);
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
    if (run.active_parser != nullptr) {
        // Once the format is known, a line its parser rejects is dropped.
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

void read_lines(filter_run& run) {
    stream_buffers& b = run.buffers;
    // The first NUL in the half, found once per refill; the input ends there.
    unsigned char* nul = nullptr;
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
            end = b.input_half + b.input_count;
            nul = static_cast<unsigned char*>(std::memchr(b.input_pos, 0, end - b.input_pos));
            continue;
        }
        // Text-mode reading has dropped every CR, so within the half a line
        // ends at an LF and the input at the NUL.  Take the bytes up to the
        // first of them in one copy, as many as the line has room for.
        auto* lf = static_cast<unsigned char*>(std::memchr(pos, '\n', end - pos));
        unsigned char* stop = lf != nullptr ? lf : end;
        bool at_nul = nul != nullptr && nul < stop;
        if (lf != nullptr && !at_nul && run.line_pos == 0 &&
            static_cast<std::size_t>(lf - pos) <= max_line_length) {
            // A whole line inside the half is dispatched where it stands:
            // its LF, consumed, becomes its NUL.
            *lf = '\0';
            b.input_pos = lf + 1;
            dispatch_line(run, reinterpret_cast<char*>(pos));
            continue;
        }
        if (at_nul)
            stop = nul;
        std::size_t take =
            std::min(static_cast<std::size_t>(stop - pos), max_line_length - run.line_pos);
        std::memcpy(run.line_buffer + run.line_pos, pos, take);
        run.line_pos += take;
        if (at_nul) {
            b.input_pos = nul + 1;
            return;
        }
        b.input_pos = lf != nullptr ? lf + 1 : end;
        if (lf != nullptr)
            end_line(run);
    }
}

int run_filter(platform& io, std::span<const parser> parser_order, void (*main_loop)(filter_run&)) {
    io.set_output_binary();

    // Both halves need at least one byte; with less memory than that there
    // is nothing to run on, and nothing has been written yet.
    std::size_t buffer_size = std::min(io.free_memory(max_buffer_size), max_buffer_size);
    if (buffer_size < 2)
        return exit_no_buffer;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[buffer_size]);
    if (!buffer)
        return exit_no_buffer;

    filter_run run;
    run.parser_order = parser_order;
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
