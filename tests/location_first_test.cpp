// Lines that begin with their location and carry "warning", "error" or
// "fatal" behind a colon, and the detection of the input's format.

#include "support/memory_platform.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace diagpipe {
namespace {

using records = std::vector<std::string>;

// Hands the input to the filter in pieces of `chunk` bytes and renders what comes out as readable
// records. The default of 32000 lets every short input here arrive in a single piece.
records run(const std::string& input, std::size_t chunk = 32000) {
    return test::records_of(test::filter_bytes(input, chunk));
}

// One table row: a name shown when the row fails, the raw input, and the records it must give. An
// empty list means no line of the input yields anything.
struct run_case {
    const char* name;
    std::string input;
    records expected;
};

// Each row runs twice, whole and two bytes at a time. A line torn apart between pieces must give
// the same records as one read at once. For example, "main.asm(12) : error x" then arrives as
// "ma", "in", ..., so the '(' and the ':' land in separate pieces.
void check(const std::vector<run_case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.input), c.expected) << c.name;
        EXPECT_EQ(run(c.input, 2), c.expected) << c.name << " at chunk size 2";
    }
}

TEST(parse_location_first, turns_lines_into_records) {
    // A 90-character name is cut to 79. Both lines then carry the same cut name and share one file
    // record.
    const std::string long_name(90, 'p');
    check({
        {"error_with_spaces_before_colon",
         "main.asm(12) : error E100: undefined symbol : FOO",
         {"file main.asm", "msg 12:1 error E100: undefined symbol : FOO"}},
        {"same_file_once_and_first_letter_lowered",
         "main.asm(12) : error x\nmain.asm(30): Warning W200: extra characters",
         {"file main.asm", "msg 12:1 error x", "msg 30:1 warning W200: extra characters"}},
        {"new_file_new_record",
         "main.asm(12) : error x\nutil.asm(7) : error E101: x",
         {"file main.asm", "msg 12:1 error x", "file util.asm", "msg 7:1 error E101: x"}},
        {"only_first_letter_lowered", "main.asm(30) : WARNING x", {}},
        {"note_rejected", "main.asm(30) : note x", {}},
        {"tab_before_colon", "main.asm(30)\t: error x", {}},
        {"tab_after_colon", "main.asm(30) :\terror x", {}},
        {"nothing_behind_colon", "main.asm(30) :\nmain.asm(31) :   ", {}},
        {"column_ends_the_digits", "main.c(12,5) : error x", {"file main.c", "msg 12:1 error x"}},
        {"line_number_0", "main.asm(0) : error x", {}},
        {"empty_name_needs_no_record", "(12) : error x", {"msg 12:1 error x"}},
        {"rejected_note_changes_nothing",
         "a.asm(1) : error q\nb.asm(3) : note x\nb.asm(4) : error y",
         {"file a.asm", "msg 1:1 error q", "file b.asm", "msg 4:1 error y"}},
        {"rejected_line_keeps_current_file",
         "a.asm(1) : error q\nb.asm(3) : note x\na.asm(4) : error y",
         {"file a.asm", "msg 1:1 error q", "msg 4:1 error y"}},
        {"banner_rejected", "Some Tool (R) Version 5", {}},
        {"drive_letter_belongs_to_name",
         "C:\\SRC\\MAIN.ASM(12) : error E100: x",
         {"file C:\\SRC\\MAIN.ASM", "msg 12:1 error E100: x"}},
        {"names_are_case_sensitive",
         "a.asm(1) : error x\nA.ASM(2) : error y",
         {"file a.asm", "msg 1:1 error x", "file A.ASM", "msg 2:1 error y"}},
        {"bracket_before_paren_in_name", "x)y(12) : error z", {"file x)y", "msg 12:1 error z"}},
        {"second_paren_in_number", "a(b(12) : error x", {}},
        {"negative_number_wraps", "a.asm(-3) : error x", {"file a.asm", "msg 65533:1 error x"}},
        {"above_highest_line",
         "a.asm(65536) : error x\na.asm(70000) : error y",
         {"file a.asm", "msg 65535:1 error x", "msg 65535:1 error y"}},
        {"severity_word_cut_short", "a(1) : warnin x\na(2) : erro y", {}},
        {"prefix_test_on_severity",
         "a(1) : warnings x\na(2) : error: y\na(3) : errors",
         {"file a", "msg 1:1 warnings x", "msg 2:1 error: y", "msg 3:1 errors"}},
        {"lowering_only_ascii", "a(1) : \xC9rror x", {}},
        {"fatal_taken_as_warning_and_error_are",
         "main.asm(1) : fatal error A1000: cannot open file : x.inc\n"
         "main.asm(2) : Fatal error A1001: x\nmain.asm(3): fatalistic\n"
         "main.asm(4) : FATAL x\nmain.asm(5) : fata x",
         {"file main.asm", "msg 1:1 fatal error A1000: cannot open file : x.inc",
          "msg 2:1 fatal error A1001: x", "msg 3:1 fatalistic"}},
        {"long_name_cut_to_79_once",
         long_name + "(1) : error a\n" + long_name + "(2) : error b",
         {"file " + long_name.substr(0, 79), "msg 1:1 error a", "msg 2:1 error b"}},
    });
}

TEST(dispatch_line, detects_the_format_from_the_first_accepted_line) {
    check({
        {"severity_prefix_wins_then_location_first_dropped",
         "banner\n**Error** A(1) x\nb.asm(2) : error y",
         {"file A", "msg 1:1 x"}},
        {"location_first_wins_then_severity_prefix_dropped",
         "banner\na.asm(1) : error x\n**Error** X.ASM(3) Bad thing\n**Fatal** boom",
         {"file a.asm", "msg 1:1 error x"}},
        {"prefixed_line_suiting_both_goes_to_severity_prefix",
         "**Error** X.ASM(3) : error y",
         {"file X.ASM", "msg 3:1 : error y"}},
        {"prefixed_line_after_location_first_chosen",
         "a.asm(1) : error x\n**Error** X.ASM(3) : error y",
         {"file a.asm", "msg 1:1 error x", "file **Error** X.ASM", "msg 3:1 error y"}},
        {"file_record_of_rejected_prefixed_line_counts",
         "**Error** FOO.ASM(abc) Bad\nFOO.ASM(3) : error x",
         {"file FOO.ASM", "msg 3:1 error x"}},
        {"rejected_prefixed_line_then_other_file",
         "**Error** FOO.ASM(12 missing\nbar.asm(2) : warning w",
         {"file FOO.ASM", "file bar.asm", "msg 2:1 warning w"}},
        {"rejected_location_first_line_before_severity_prefix",
         "a.asm(1) : note x\n**Fatal** boom",
         {"file ", "msg 1:1 boom"}},
        {"fatal_line_detects_location_first",
         "banner\nx.c(3) : fatal error: 'missing.h' file not found\n**Fatal** boom",
         {"file x.c", "msg 3:1 fatal error: 'missing.h' file not found"}},
        {"fatal_line_after_severity_prefix_chosen_dropped",
         "**Error** A(1) x\nx.c(3) : fatal error: y",
         {"file A", "msg 1:1 x"}},
        {"nothing_accepted", "banner (c) 1993\n\nnote: x\nsummary", {}},
        // A number in parentheses without the ':' behind it decides nothing.
        {"listing_line_detects_nothing",
         "  writing out(1114).lst\n*Warning* a.asm(2) w\nb.asm(3) : error y",
         {"file a.asm", "msg 2:1 w"}},
        // Nor does a severity-prefix line without a location leave it open.
        {"located_less_fatal_detects_severity_prefix",
         "**Fatal** Out of memory\nb.asm(3) : error y",
         {"file ", "msg 1:1 Out of memory"}},
    });
}

// Binary mode keeps CR LF line ends as they are in the example files. If the file cannot be
// opened, the EXPECT fails and the iterators read nothing, giving an empty string.
std::string read_example(const char* name) {
    std::ifstream in(std::string(DIAGPIPE_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In the location-first example, C:\PROJ\SRC\MAIN.ASM comes back after io.asm and gets a second
// file record. Records follow changes of file, not distinct files.
TEST(examples, give_the_expected_records) {
    struct {
        const char* file;
        records expected;
    } cases[] = {
        {"severity-prefix.txt",
         {"file main.asm", "msg 12:1 Undefined symbol: FOO",
          "msg 30:1 Operand needs a size (byte or word)", "msg 31:1 Argument needs type override",
          "file C:\\SRC\\VIDEO.ASM", "msg 7:1 Illegal instruction", "msg 1:1 Out of memory"}},
        {"location-first.txt",
         {"file C:\\PROJ\\SRC\\MAIN.ASM", "msg 12:1 error E100: undefined symbol : FOO",
          "msg 30:1 warning W200: extra characters at end of line", "file io.asm",
          "msg 7:1 error E105: operand size mismatch (expected 16-bit, got 8-bit)",
          "msg 44:1 warning W201: jump out of range (short jump used)",
          "file C:\\PROJ\\SRC\\MAIN.ASM", "msg 88:1 error E102: missing END directive"}},
    };
    for (const auto& c : cases) {
        std::string input = read_example(c.file);
        // Chunk size 1 splits every line at every byte. Size 7 puts the cuts at places that line
        // up with no field.
        for (std::size_t chunk : {1, 7, 32000})
            EXPECT_EQ(run(input, chunk), c.expected) << c.file << " at chunk size " << chunk;
    }
}

} // namespace
} // namespace diagpipe
