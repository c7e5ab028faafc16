// The whole filter run in-process: start-up, line assembly, the end of the
// stream, exit statuses, and the stream's independence of chunking.

#include "core/driver.h"
#include "core/message_stream.h"
#include "support/memory_platform.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace diagpipe {
namespace {

using test::memory_platform;
using test::records_of;
using records = std::vector<std::string>;

// Accepts every line and writes it as a message, so that the lines the
// driver cuts become visible in the stream: the line number is the line's
// length plus one, the text its first 128 bytes.
int echo_parser(parser_state&, stream_buffers& out, char* line) {
    std::size_t length = std::strlen(line);
    std::string text(line, std::min<std::size_t>(length, 128));
    write_message_record(out, static_cast<std::uint16_t>(length + 1), 1, text.c_str());
    return 1;
}
constexpr std::array<parser, 1> echo_order = {echo_parser};

std::string run_echo(memory_platform& io, std::size_t chunk, int* status = nullptr,
                     void (*main_loop)(filter_run&) = read_lines) {
    io.memory_figure = 2 * chunk;
    int rc = run_filter(io, echo_order, main_loop);
    if (status != nullptr)
        *status = rc;
    return io.output;
}

std::string echo_stream(const std::string& input, std::size_t chunk) {
    memory_platform io(input);
    return run_echo(io, chunk);
}

const std::string empty_stream = std::string("ZQ#PIP#OK\0\x7F", 11);
constexpr std::size_t chunk_sizes[] = {1, 2, 3, 7, 32000};

TEST(run_filter, text_without_diagnostics_gives_the_empty_stream) {
    for (const std::string input :
         {"", "banner\r\n\r\nnotes\r\n", "x\x1A", "a(1) : note b\r\n2 errors"}) {
        for (std::size_t chunk : chunk_sizes) {
            int status = -1;
            EXPECT_EQ(test::filter_bytes(input, chunk, &status), empty_stream) << input;
            EXPECT_EQ(status, exit_ok);
        }
    }
}

TEST(run_filter, cuts_input_into_lines) {
    const std::string long_line(200, 'x');
    struct {
        const char* name;
        std::string input;
        records expected;
    } cases[] = {
        {"empty_input_is_one_empty_line", "", {"msg 1:1 "}},
        {"last_line_without_line_end", "one\ntwo", {"msg 4:1 one", "msg 4:1 two"}},
        {"cr_lf_line_ends", "one\r\ntwo\r\n", {"msg 4:1 one", "msg 4:1 two", "msg 1:1 "}},
        {"lone_cr_is_dropped", "a\rb", {"msg 3:1 ab"}},
        // A TAB is a control byte that the line scan must look past, to the
        // line end in the same sixteen bytes.
        {"tab_before_line_end",
         "a\tb\ncdefghijklmnopqrstu\r\nef",
         {"msg 4:1 a\\x09b", "msg 20:1 cdefghijklmnopqrstu", "msg 3:1 ef"}},
        {"nul_ends_the_input", std::string("ab\0cd\nef", 8), {"msg 3:1 ab"}},
        {"nul_in_a_later_line", std::string("x\nab\0cd\nef", 10), {"msg 2:1 x", "msg 3:1 ab"}},
        {"long_line_is_cut_at_132",
         long_line + "\nnext",
         {"msg 133:1 " + long_line.substr(0, 128), "msg 5:1 next"}},
        // A line that does not begin its chunk takes the fast path.
        {"long_line_behind_another",
         "x\n" + std::string(133, 'y') + "\nz",
         {"msg 2:1 x", "msg 133:1 " + std::string(128, 'y'), "msg 2:1 z"}},
        {"cr_ending_a_chunk_inside_a_number",
         "main.asm(1\r2) : error x",
         {"msg 23:1 main.asm(12) : error x"}},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : chunk_sizes) {
            records expected = c.expected;
            EXPECT_EQ(records_of(echo_stream(c.input, chunk)), expected)
                << c.name << " at chunk size " << chunk;
        }
        // Every place of the CR relative to a chunk end.
        for (std::size_t chunk = 1; chunk <= c.input.size() + 1; ++chunk)
            EXPECT_EQ(records_of(echo_stream(c.input, chunk)), c.expected)
                << c.name << " at chunk size " << chunk;
    }
}

// Without a Ctrl-Z the stream must not depend on the chunk size, on whether
// the input can seek, nor on how the raw reads hand the bytes over.
TEST(run_filter, stream_is_the_same_at_every_chunk_size) {
    std::string input = "first line\r\nsecond\r\n\r\r\r\nlone\rcr\r\n";
    input += std::string(150, 'L') + "\r\n";
    input += "a(1) : error x\r\n\r\n\x80\xFE high bytes\r\n\r\r\r\r\rtail";
    const std::string reference = echo_stream(input, 32000);
    for (std::size_t chunk = 1; chunk <= 70; ++chunk) {
        // Variants 4 and 5: a live pipe that pauses after every byte, or
        // after every five, whose complete lines go out before each wait.
        for (int variant = 0; variant < 6; ++variant) {
            memory_platform io(input);
            io.input_seekable = variant != 1 && variant < 4;
            io.max_read = variant == 2 ? 3 : variant == 4 ? 1 : variant == 5 ? 5 : 0;
            io.interrupts_before_read = variant == 2 ? 1 : 0;
            io.pauses = variant >= 4;
            // The span-scanning main loop must match the byte-at-a-time one.
            auto* loop = variant == 3 ? read_lines_bytewise : read_lines;
            int status = -1;
            EXPECT_EQ(run_echo(io, chunk, &status, loop), reference)
                << "chunk " << chunk << " variant " << variant;
            EXPECT_EQ(status, exit_ok);
        }
    }
}

// A pipe that pauses after every byte: each message goes out before the
// next byte is read, and the stream is the one a file gives, at every
// chunk size.  A file keeps its blocked writes.
TEST(run_filter, live_pipe_writes_each_record_before_reading_on) {
    const std::string input = "banner\r\na.asm(1) : error x\r\nnote\nb.asm(22): warning w\n"
                              "b.asm(3) : error \x1Atail\r\nc.asm(4) : error z";
    for (std::size_t chunk : {8, 40, 32000}) {
        memory_platform file(input);
        file.memory_figure = 2 * chunk;
        ASSERT_EQ(run_filter(file), exit_ok);

        memory_platform pipe(input);
        pipe.memory_figure = 2 * chunk;
        pipe.input_seekable = false;
        pipe.max_read = 1;
        pipe.pauses = true;
        ASSERT_EQ(run_filter(pipe), exit_ok);
        EXPECT_EQ(pipe.output, file.output) << "chunk " << chunk;
        if (chunk != 32000)
            continue;
        // Each accepted line's records were written once its LF was read,
        // before any later byte.
        for (const char* line_end : {"error x\r\n", "warning w\n"}) {
            std::size_t after = input.find(line_end) + std::strlen(line_end);
            EXPECT_NE(std::find(pipe.input_at_write.begin(), pipe.input_at_write.end(), after),
                      pipe.input_at_write.end())
                << line_end;
        }
        EXPECT_EQ(file.write_sizes.size(), 1U); // one block, at the end
    }
}

// A live pipe whose writer pauses right where a chunk ends, in an LF or in
// a CR whose LF lies behind it: the chunk's records are written before any
// byte past the chunk is read, and the stream is the one a file gives.
TEST(run_filter, live_pipe_writes_a_chunks_records_before_reading_past_it) {
    constexpr std::size_t chunk = 40;
    for (char end : {'\n', '\r'}) {
        std::string first = "a.asm(1) : error x\n";
        std::string input =
            first + std::string(chunk - first.size() - 1, '#') + end + "\nb.asm(2) : error y\n";
        memory_platform file(input);
        file.memory_figure = 2 * chunk;
        ASSERT_EQ(run_filter(file), exit_ok);

        memory_platform pipe(input);
        pipe.memory_figure = 2 * chunk;
        pipe.input_seekable = false;
        ASSERT_EQ(run_filter(pipe), exit_ok);
        EXPECT_EQ(pipe.output, file.output) << int(end);
        EXPECT_EQ(records_of(pipe.output),
                  (records{"file a.asm", "msg 1:1 error x", "file b.asm", "msg 2:1 error y"}));
        // The first message was written with the chunk read and no more.
        ASSERT_FALSE(pipe.input_at_write.empty());
        EXPECT_LE(pipe.input_at_write[std::min<std::size_t>(1, pipe.input_at_write.size() - 1)],
                  chunk)
            << int(end);
        EXPECT_NE(std::find(pipe.input_at_write.begin(), pipe.input_at_write.end(), chunk),
                  pipe.input_at_write.end())
            << int(end);
    }
}

// Once the format is location-first, a line without '(' near the end of
// the data is passed over even when the next line holds one.
TEST(run_filter, a_line_without_paren_at_the_data_end_stays_apart) {
    for (const char* tail : {"ab\n(2) : error y", "ab\nc(2) : error y\n", "\n(2) : error y"}) {
        std::string input = std::string("a(1) : error x\n") + tail;
        for (std::size_t chunk : chunk_sizes) {
            EXPECT_EQ(records_of(test::filter_bytes(input, chunk)).back(), "msg 2:1 error y")
                << tail << " at chunk " << chunk;
            auto got = records_of(test::filter_bytes(input, chunk));
            EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                    [](const std::string& r) { return r.starts_with("msg"); }),
                      2)
                << tail;
            for (const std::string& r : got)
                EXPECT_EQ(r.find("ab"), std::string::npos) << tail << ": " << r;
        }
    }
}

TEST(run_filter, exit_status_3_without_a_buffer) {
    for (std::size_t figure : {0, 1}) {
        memory_platform io("**Error** A(1) x\n");
        io.output = "KEEP";
        io.memory_figure = figure;
        // 3 is what the README and the man page give to scripts.
        EXPECT_EQ(run_filter(io, echo_order), 3) << figure;
        EXPECT_EQ(io.output, "KEEP");
        EXPECT_EQ(io.write_calls, 0);
        EXPECT_TRUE(io.read_sizes.empty());
    }
}

TEST(run_filter, buffer_is_sized_from_the_memory_figure) {
    struct {
        std::size_t figure;
        std::size_t chunk;
    } cases[] = {{2, 1}, {3, 1}, {15, 7}, {64000, 32000}, {1000000, 32000}};
    for (const auto& c : cases) {
        memory_platform io("hello\n");
        io.memory_figure = c.figure;
        EXPECT_EQ(run_filter(io, echo_order), exit_ok);
        ASSERT_FALSE(io.read_sizes.empty());
        EXPECT_EQ(io.read_sizes[0], c.chunk) << c.figure;
        EXPECT_EQ(records_of(io.output), (records{"msg 6:1 hello", "msg 1:1 "}));
    }
}

TEST(run_filter, output_goes_out_in_blocks_of_chunk_size) {
    // The stream of a one-line input "abcd" is 21 bytes: three full blocks of 7.
    struct {
        std::string input;
        std::vector<std::size_t> writes;
    } cases[] = {{"abcd", {7, 7, 7}}, {"abcde", {7, 7, 7, 1}}, {"", {7, 7, 3}}};
    for (const auto& c : cases) {
        memory_platform io(c.input);
        run_echo(io, 7);
        EXPECT_EQ(io.write_sizes, c.writes) << c.input;
        EXPECT_EQ(io.output_seeks, static_cast<int>(c.writes.size()));
    }
}

TEST(run_filter, appends_to_output_that_holds_data) {
    memory_platform io("line\n");
    io.output = "OLD DATA";
    run_echo(io, 3);
    ASSERT_EQ(io.output.substr(0, 8), "OLD DATA");
    EXPECT_EQ(records_of(io.output.substr(8)), (records{"msg 5:1 line", "msg 1:1 "}));
}

TEST(run_filter, failed_write_gives_status_1_and_no_further_write) {
    memory_platform io(std::string(500, 'x') + "\n" + std::string(500, 'y'));
    io.fail_write_call = 2;
    int status = -1;
    run_echo(io, 7, &status);
    EXPECT_EQ(status, exit_io_failed);
    EXPECT_EQ(io.write_calls, 2);
    EXPECT_EQ(io.output, empty_stream.substr(0, 7));
}

TEST(run_filter, failed_read_finishes_the_stream_with_status_1) {
    memory_platform io("one\ntwo\nthree\nfour\n");
    io.fail_read_call = 3;
    int status = -1;
    std::string out = run_echo(io, 4, &status);
    EXPECT_EQ(status, exit_io_failed);
    // Two chunks of four bytes were read before the failure; the input ends
    // there, and the stream is finished with the last line and the end mark.
    EXPECT_EQ(records_of(out), (records{"msg 4:1 one", "msg 4:1 two", "msg 1:1 "}));
    EXPECT_EQ(io.read_sizes.size(), 3U);
}

TEST(run_filter, each_run_starts_fresh) {
    const std::string input = "a\nb\n";
    std::string first = echo_stream(input, 3);
    std::string second = echo_stream(input, 3);
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace diagpipe
