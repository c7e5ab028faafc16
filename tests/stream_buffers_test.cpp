// The input reader and the output writer over a memory platform: chunk
// boundaries, text-mode bytes, short and failing transfers.

#include "core/stream_buffers.h"
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagpipe {
namespace {

using test::memory_platform;

// Owns a working buffer and the stream state over it.
struct halves {
    std::vector<unsigned char> memory;
    stream_buffers b;

    halves(memory_platform& io, std::size_t chunk) : memory(2 * chunk) {
        b.io = &io;
        b.chunk_size = static_cast<std::uint16_t>(chunk);
        b.input_half = memory.data();
        b.input_pos = b.input_half;
        b.output_half = memory.data() + chunk;
        b.output_pos = b.output_half;
    }

    // Every byte next_byte hands out, up to its first 0.
    std::string handed_out() {
        std::string out;
        for (std::size_t guard = 0; guard < 100000; ++guard) {
            unsigned char c = next_byte(b);
            if (c == 0)
                return out;
            out += static_cast<char>(c);
        }
        ADD_FAILURE() << "next_byte never returned 0";
        return out;
    }
};

struct read_case {
    const char* name;
    std::string input;
    std::size_t chunk;
    std::string expected;
};

const std::vector<read_case> read_cases = {
    {"ctrl_z_ends_a_short_input",
     std::string("AB\x1A"
                 "CD"),
     32000, "AB"},
    {"cr_search_stops_at_ctrl_z",
     std::string("AB\x1A"
                 "C\rD"),
     32000, "AB"},
    {"no_look_ahead_behind_ctrl_z",
     std::string("A\x1A"
                 "B\rCDE\x1A"
                 "F"),
     4, "ACDEF"},
    {"ctrl_z_skips_to_next_chunk",
     std::string("AB\x1A"
                 "CDEFG"),
     4, "ABDEFG"},
    {"cr_lf_across_boundary_1", "a\r\nb\r\n", 1, "a\nb\n"},
    {"cr_lf_across_boundary_2", "a\r\nb\r\n", 2, "a\nb\n"},
    {"cr_lf_across_boundary_3", "a\r\nb\r\n", 3, "a\nb\n"},
    {"lone_cr_ends_chunk", "x(1\r2)", 4, "x(12)"},
    {"chunk_of_crs_then_byte", "\r\r\rA", 3, "A"},
    {"run_of_crs_behind_boundary", "ab\r\r\r\rcdef", 3, "abcdef"},
    {"input_ends_in_cr", "ab\r", 3, "ab"},
    {"input_ends_in_cr_inside_chunk", "ab\r", 2, "ab"},
    {"only_crs", "\r\r\r\r", 2, ""},
    {"ctrl_z_behind_chunk_ending_cr",
     std::string("ab\r\x1A"
                 "zz"),
     3, "ab"},
    {"chunk_starting_with_ctrl_z",
     std::string("abc\r\x1A"
                 "xyz"),
     3, "abc"},
    {"leading_ctrl_z",
     std::string("\x1A"
                 "abc"),
     7, ""},
    {"exactly_one_chunk", "abcd", 4, "abcd"},
    {"one_chunk_and_a_byte", "abcde", 4, "abcde"},
    {"nul_reads_as_end", std::string("ab\0cd", 5), 32000, "ab"},
    {"high_bytes_pass", "\x80\xFF\x7F", 2, "\x80\xFF\x7F"},
};

// The same bytes come out whether the input can seek or not, and however
// the raw reads hand them over.
TEST(next_byte, text_mode_at_chunk_boundaries) {
    for (const auto& c : read_cases) {
        // Variants 4 and 5: a live pipe that pauses after every byte, or
        // after every three.
        for (int variant = 0; variant < 6; ++variant) {
            memory_platform io(c.input);
            io.input_seekable = variant % 2 == 0 && variant < 4;
            io.max_read = variant >= 2 ? (variant == 5 ? 3 : 1) : 0;
            io.interrupts_before_read = variant == 3 ? 2 : 0;
            io.pauses = variant >= 4;
            halves h(io, c.chunk);
            EXPECT_EQ(h.handed_out(), c.expected) << c.name << " variant " << variant;
            EXPECT_FALSE(h.b.read_failed) << c.name;
        }
    }
}

TEST(next_byte, chunks_are_read_at_absolute_offsets) {
    const std::string cr_run = "ab" + std::string(2000, '\r') + "cd";
    struct {
        std::string input;
        std::size_t chunk;
        std::vector<std::uint64_t> seeks;
        std::size_t raw_reads;
    } cases[] = {
        // A full last chunk cannot tell it was the last: one more read finds
        // the end.  A short one can, and no read follows it.
        {"abcd", 4, {0, 4}, 2},
        {"abcdef", 4, {0, 4}, 3},
        // The bytes taken for a chunk-ending CR move the next chunk on.
        {"ab\r\r\r\rcdef", 3, {0, 7, 10}, 4},
        {std::string("AB\x1A"
                     "CDEFG"),
         4,
         {0, 4, 8},
         3},
        // At the end of input, nothing is taken behind the CR.
        {"ab\r", 4, {0}, 2},
        // A run of CRs behind a chunk end is taken in blocks, not a byte a
        // read, and the next chunk begins behind the byte that ends it.
        {cr_run, 3, {0, 2003}, 7},
    };
    for (const auto& c : cases) {
        memory_platform io(c.input);
        halves h(io, c.chunk);
        h.handed_out();
        EXPECT_EQ(io.input_seeks, c.seeks) << c.input;
        EXPECT_EQ(io.read_sizes.size(), c.raw_reads) << c.input;
    }
}

// Behind a chunk-ending CR a pipe is read a byte at a time, so that no byte
// of the next chunk is lost; a seekable input in blocks.  Both hand out the
// same bytes.
TEST(next_byte, runs_of_cr_behind_a_chunk_end) {
    for (std::size_t run : {1, 511, 512, 513, 5000}) {
        std::string input = "x(1" + std::string(run, '\r') + "2)" + std::string(run, '\r') + "\n";
        std::string expected;
        for (int seekable = 0; seekable < 2; ++seekable) {
            memory_platform io(input);
            io.input_seekable = seekable == 1;
            halves h(io, 4);
            std::string out = h.handed_out();
            if (seekable == 0)
                expected = out;
            EXPECT_EQ(out, expected) << run;
            if (seekable == 1)
                EXPECT_LE(io.read_sizes.size(), 12 + 2 * run / 512) << run;
            else
                EXPECT_GE(io.read_sizes.size(), run) << run;
        }
        EXPECT_EQ(expected, "x(12)\n");
    }
}

// Past 4 GiB the offset goes on growing: a 32-bit one would wrap to 0 and
// read the file again from its start, without end.
TEST(next_byte, offset_does_not_wrap_at_4_gib) {
    memory_platform io("abcd");
    halves h(io, 4);
    h.b.input_offset = 0xFFFFFFFEULL;
    EXPECT_EQ(next_byte(h.b), 0);
    EXPECT_EQ(io.input_seeks, (std::vector<std::uint64_t>{0xFFFFFFFEULL}));
    EXPECT_EQ(h.b.input_offset, 0x100000002ULL);
}

TEST(next_byte, input_handed_over_mid_file_is_read_from_start) {
    memory_platform io("hello\nworld");
    io.input_position = 5;
    halves h(io, 4);
    EXPECT_EQ(h.handed_out(), "hello\nworld");
}

TEST(next_byte, failed_read_ends_input_for_good) {
    memory_platform io("abcdefghij");
    io.fail_read_call = 2;
    halves h(io, 4);
    EXPECT_EQ(h.handed_out(), "abcd");
    EXPECT_TRUE(h.b.read_failed);
    // A lasting failure is not retried.
    EXPECT_EQ(next_byte(h.b), 0);
    EXPECT_EQ(next_byte(h.b), 0);
    EXPECT_EQ(io.read_sizes.size(), 2U);
}

TEST(next_byte, failure_inside_a_chunk_keeps_bytes_taken) {
    memory_platform io("abcdefghij");
    io.max_read = 3;
    io.fail_read_call = 2;
    halves h(io, 8);
    EXPECT_EQ(h.handed_out(), "abc");
    EXPECT_TRUE(h.b.read_failed);
    // The failure ends the input: no read is tried behind it.
    EXPECT_EQ(io.read_sizes.size(), 2U);
}

// A file that seeked once and then fails to: bytes taken past a chunk-ending
// CR decide where the next chunk starts, so reading on where the input
// stands would skip them.  The failed seek ends the input as a failed read.
TEST(next_byte, failed_seek_of_a_seekable_input_is_a_failed_read) {
    std::string input = std::string(6, '#') + "\r\n" + "abcdefghijklmnop";
    memory_platform io(input);
    io.fail_seek_call = 2;
    halves h(io, 7);
    EXPECT_EQ(h.handed_out(), "######\n");
    EXPECT_TRUE(h.b.read_failed);
    EXPECT_EQ(next_byte(h.b), 0);
    EXPECT_EQ(io.read_sizes.size(), 2U); // the chunk and one block behind its CR

    // A pipe, whose first seek already fails, reads on as always.
    memory_platform pipe(input);
    pipe.input_seekable = false;
    halves p(pipe, 7);
    EXPECT_EQ(p.handed_out(), "######\nabcdefghijklmnop");
    EXPECT_FALSE(p.b.read_failed);
}

std::string bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

void put(stream_buffers& b, const std::string& s) {
    put_bytes(b, reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

TEST(put_bytes, writes_full_halves_then_the_remainder) {
    struct {
        std::size_t total;
        std::vector<std::size_t> writes;
    } cases[] = {
        {2 * 7 + 5, {7, 7, 5}},
        {2 * 7, {7, 7}}, // ends on a block boundary: the final flush writes nothing
        {3, {3}},
        {0, {}},
    };
    for (const auto& c : cases) {
        memory_platform io;
        halves h(io, 7);
        put(h.b, bytes(c.total));
        flush_output(h.b, static_cast<std::uint16_t>(h.b.output_pos - h.b.output_half));
        EXPECT_EQ(io.write_sizes, c.writes) << c.total;
        EXPECT_EQ(io.output_seeks, static_cast<int>(c.writes.size())) << c.total;
        EXPECT_EQ(io.output, bytes(c.total));
    }
}

TEST(put_bytes, count_of_zero_or_less_appends_nothing) {
    memory_platform io;
    halves h(io, 7);
    const unsigned char x = 'x';
    put_bytes(h.b, &x, 0);
    put_bytes(h.b, &x, -5);
    EXPECT_EQ(h.b.output_pos, h.b.output_half);
}

TEST(flush_output, appends_behind_existing_data) {
    memory_platform io;
    io.output = "OLD";
    halves h(io, 4);
    put(h.b, "abcdef");
    flush_output(h.b, 2);
    EXPECT_EQ(io.output, "OLDabcdef");
}

TEST(flush_output, continues_short_and_interrupted_writes) {
    memory_platform io;
    io.max_write = 2;
    io.interrupts_before_write = 1;
    io.output_seekable = false;
    halves h(io, 5);
    put(h.b, bytes(13));
    flush_output(h.b, 3);
    EXPECT_EQ(io.output, bytes(13));
    EXPECT_FALSE(h.b.write_failed);
}

TEST(flush_output, failed_write_stops_all_writing) {
    memory_platform io;
    io.fail_write_call = 2;
    halves h(io, 4);
    put(h.b, bytes(20));
    flush_output(h.b, 0);
    EXPECT_TRUE(h.b.write_failed);
    EXPECT_EQ(io.write_calls, 2);
    EXPECT_EQ(io.output, bytes(4));
}

TEST(flush_output, write_that_moves_nothing_counts_as_failed) {
    memory_platform io;
    io.stall_write_call = 1;
    halves h(io, 4);
    put(h.b, bytes(10));
    EXPECT_TRUE(h.b.write_failed);
    EXPECT_EQ(io.write_calls, 1);
}

} // namespace
} // namespace diagpipe
