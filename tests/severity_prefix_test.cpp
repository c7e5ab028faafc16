// Lines that begin with "*Warning* ", "**Error** " or "**Fatal** ", over
// whole runs of the filter.

#include "core/stream_buffers.h"
#include "recognize/severity_prefix.h"
#include "support/memory_platform.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace diagpipe {
namespace {

using records = std::vector<std::string>;

// Gives the records the filter makes of input as strings, with chunk passed to the filter as its
// chunk size; the default of 32000 exceeds every input here, so those go in one piece.
std::vector<std::string> run(const std::string& input, std::size_t chunk = 32000) {
    return test::records_of(test::filter_bytes(input, chunk));
}

TEST(parse_severity_prefix, gives_the_example_stream_byte_for_byte) {
    // The length must be given because the bytes hold NULs: 10 for the signature, 10 for the
    // MAIN.ASM file record, then 5 head bytes and 22 text bytes, 5 head bytes and 14 text bytes,
    // and the final 0x7F, 67 in all.
    const std::string expected("ZQ#PIP#OK\0"
                               "\0MAIN.ASM\0"
                               "\x01\x0C\0\x01\0Undefined symbol: FOO\0"
                               "\x01\x01\0\x01\0Out of memory\0"
                               "\x7F",
                               10 + 10 + 5 + 22 + 5 + 14 + 1);
    // The Fatal line has no location, so its message follows under MAIN.ASM and no second file
    // record is written.
    EXPECT_EQ(test::filter_bytes("**Error** MAIN.ASM(12) Undefined symbol: FOO\r\n"
                                 "**Fatal** Out of memory\r\n"),
              expected);
}

// Each case runs once whole and once at chunk size 3, so prefixes, names and line ends straddle
// the pieces and must give the same records.
TEST(parse_severity_prefix, turns_lines_into_records) {
    const std::string long_name(100, 'N');
    struct {
        const char* name;
        std::string input;
        // Records as test::records_of writes them: "file NAME" or "msg LINE:COLUMN TEXT", with
        // tabs and high bytes shown as \xNN. The numbers wrap or clamp to 16 bits: 65548 and 65536
        // give 65535, -3 gives 65533.
        records expected;
    } cases[] = {
        {"location_less_first", "**Fatal** Out of memory", {"file ", "msg 1:1 Out of memory"}},
        {"location_less_loses_leading_spaces",
         "**Fatal**    Out of memory",
         {"file ", "msg 1:1 Out of memory"}},
        {"location_less_belongs_to_last_file",
         "**Error** FOO.ASM(12) Bad value\n**Fatal** Out of memory",
         {"file FOO.ASM", "msg 12:1 Bad value", "msg 1:1 Out of memory"}},
        {"one_empty_file_record", "**Fatal** A\n**Fatal** B", {"file ", "msg 1:1 A", "msg 1:1 B"}},
        {"warning_text_loses_leading_spaces",
         "*Warning* FOO.ASM(7)   Too many operands",
         {"file FOO.ASM", "msg 7:1 Too many operands"}},
        {"same_file_once",
         "**Error** FOO.ASM(7) X\n**Error** FOO.ASM(9) Y",
         {"file FOO.ASM", "msg 7:1 X", "msg 9:1 Y"}},
        {"line_number_0_leaves_file_record", "**Error** FOO.ASM(abc) Bad", {"file FOO.ASM"}},
        {"missing_bracket_leaves_file_record",
         "**Error** FOO.ASM(12 missing bracket",
         {"file FOO.ASM"}},
        {"parenthesis_in_text_is_a_location",
         "**Fatal** Cannot open (FOO.ASM)",
         {"file Cannot open "}},
        {"empty_name_while_none_written", "**Error** (5) Odd", {"msg 5:1 Odd"}},
        {"prefix_is_case_sensitive", "**error** FOO.ASM(1) x", {}},
        {"prefix_needs_its_space", "*Warning*FOO.ASM(1) x", {}},
        {"prefix_alone", "**Fatal** ", {"file ", "msg 1:1 "}},
        {"prefix_without_space_is_too_short", "**Fatal**", {}},
        {"space_belongs_to_name", "*Warning*  FOO.ASM(3) X", {"file  FOO.ASM", "msg 3:1 X"}},
        {"empty_name_after_another_file",
         "**Error** FOO.ASM(3) X\n**Error** (5) Odd",
         {"file FOO.ASM", "msg 3:1 X", "file ", "msg 5:1 Odd"}},
        {"nothing_behind_the_bracket", "**Error** FOO.ASM(12)", {"file FOO.ASM", "msg 12:1 "}},
        {"tab_kept_in_text", "*Warning* FOO.ASM(3)\tX", {"file FOO.ASM", "msg 3:1 \\x09X"}},
        {"further_parentheses_stay",
         "**Error** A.ASM(3) Need (x) here",
         {"file A.ASM", "msg 3:1 Need (x) here"}},
        {"large_and_negative_numbers",
         "**Error** A(65548) x\n**Error** A(-3) y\n**Error** A(65536) z",
         {"file A", "msg 65535:1 x", "msg 65533:1 y", "msg 65535:1 z"}},
        {"high_bytes_pass_unchanged",
         "**Error** \xC4\x8D.ASM(2) \x80\xFF \xE9t\xE9",
         {"file \\xC4\\x8D.ASM", "msg 2:1 \\x80\\xFF \\xE9t\\xE9"}},
        {"long_name_cut_to_79_once",
         "**Error** " + long_name + "(1) a\n**Error** " + long_name + "(2) b",
         {"file " + long_name.substr(0, 79), "msg 1:1 a", "msg 2:1 b"}},
        {"banners_and_notes_dropped",
         "Assembler v1\r\n\r\nnote: x\r\n*Warning* A.ASM(4) w\r\n2 warnings\r\n",
         {"file A.ASM", "msg 4:1 w"}},
        {"line_cut_at_132_keeps_122_after_prefix",
         "**Fatal** " + std::string(140, 'z'),
         {"file ", "msg 1:1 " + std::string(122, 'z')}},
    };
    // A name longer than 79 is cut once, and a 140-byte line is cut at 132, leaving 122 text bytes
    // after the 10-byte prefix.
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.input), c.expected) << c.name;
        EXPECT_EQ(run(c.input, 3), c.expected) << c.name << " at chunk size 3";
    }
}

// What the line holds after a rejection is what the next parser in the
// detection order receives.
TEST(parse_severity_prefix, rewrites_rejected_lines_as_documented) {
    struct {
        const char* line;
        // What the line buffer holds after the parser returns 0.
        const char* left;
    } cases[] = {
        {"", ""},
        {"main.asm(12) : error x", "main.asm(12) : error x"},
        {"**Error** FOO.ASM(12 missing", "12 missing"},
        {"**Error** FOO.ASM(abc) Bad", "abc"},
        {"**Error** FOO.ASM(0) : error x", "0"},
    };
    for (const auto& c : cases) {
        // A 64-byte output region with 32-byte chunks, enough for whatever the parser may write
        // before it rejects a line.
        unsigned char memory[64];
        stream_buffers out;
        out.chunk_size = 32;
        out.output_half = memory;
        out.output_pos = memory;
        parser_state state;
        // Room for a line of 132 bytes, the length lines are cut to, and its NUL.
        char line[133];
        std::strcpy(line, c.line);
        EXPECT_EQ(parse_severity_prefix(state, out, line), 0) << c.line;
        EXPECT_STREQ(line, c.left) << c.line;
        // A line that began with a prefix never leaves a ')' behind.
        if (c.line[0] == '*') {
            // For the prefixed cases, what remains is the text between '(' and the ')' or line
            // end, so no ')' can be left.
            EXPECT_EQ(std::strchr(line, ')'), nullptr) << c.line;
        }
    }
}

} // namespace
} // namespace diagpipe
