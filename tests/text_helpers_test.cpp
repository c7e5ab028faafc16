// The text helpers the parsers share.

#include "recognize/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace diagpipe {
namespace {

TEST(read_line_number, reads_signs_spaces_digits_and_saturates) {
    struct {
        const char* text;
        std::uint16_t expected;
    } cases[] = {
        {"12", 12},
        {"+12", 12},
        {"12abc", 12},
        {"12,5", 12},
        {"   12", 12},
        {"\t\n\v\f\r 12", 12}, // the whole white-space set
        {"\xA0"
         "12",
         0}, // no byte from 0x80 up is white space
        {"\x1C"
         "12",
         0},
        {"abc", 0},
        {"", 0},
        {"- 12", 0}, // no white space behind the sign
        {"+-12", 0},
        {"--12", 0},
        {"0", 0},
        {"65535", 65535},
        // Above the highest line the stream carries: that line, never a wrap.
        {"65536", 65535},
        {"65548", 65535},
        {"70000", 65535},
        {"+70000", 65535},
        {"4294967297", 65535},
        {"4294967308", 65535},
        {"99999999999999999999999", 65535},
        {"0000065535", 65535},
        // Negative numbers wrap in 32 bits, as before.
        {"-3", 65533},
        {"-5", 65531},
        {"-65536", 0},
        {"-4294967299", 65533}, // -(2^32 + 3) wraps to -3
        {"007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_line_number(c.text), c.expected) << '"' << c.text << '"';
}

TEST(strip_leading_spaces, skips_only_spaces) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"   x y ", "x y "}, {"    ", ""}, {"", ""}, {"\t x", "\t x"}, {"x", "x"},
    };
    for (const auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.text);
        EXPECT_STREQ(strip_leading_spaces(buf), c.expected) << '"' << c.text << '"';
    }
}

TEST(split_location, cuts_the_name_at_the_first_parenthesis) {
    struct {
        std::string line;
        bool found;
        std::string name;
        std::string rest;
    } cases[] = {
        {"FOO.ASM(12) x", true, "FOO.ASM", "12) x"},
        {"(5) Odd", true, "", "5) Odd"},
        {"Cannot open (FOO.ASM)", true, "Cannot open ", "FOO.ASM)"},
        {"a(b(12)", true, "a", "b(12)"},
        {"no location here", false, "", ""},
        // A long name is cut to 79 bytes; the line keeps only what follows the '('.
        {std::string(100, 'n') + "(7) x", true, std::string(79, 'n'), "7) x"},
        {std::string(79, 'n') + "(7) x", true, std::string(79, 'n'), "7) x"},
    };
    for (const auto& c : cases) {
        char line[133];
        std::strcpy(line, c.line.c_str());
        file_name name{nullptr, 0};
        char* rest = split_location(line, name);
        ASSERT_EQ(rest != nullptr, c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(std::string(name.begin, name.length), c.name) << c.line;
            EXPECT_EQ(std::string(rest), c.rest) << c.line;
        } else {
            EXPECT_EQ(name.begin, nullptr);
        }
        EXPECT_EQ(std::string(line), c.line) << "the line itself is not changed";
    }
}

} // namespace
} // namespace diagpipe

namespace diagpipe {
namespace {

// The wide search must find what the plain one finds, wherever the text
// starts relative to sixteen-byte blocks and wherever its NUL falls.
TEST(find_char_fast, matches_find_char_at_every_alignment) {
    const std::string texts[] = {"",
                                 "(",
                                 "abc(12) : error",
                                 "no paren here at all, even past sixteen bytes",
                                 "x)y(12)",
                                 std::string(40, 'a') + "(" + std::string(20, ')'),
                                 "\xFF\x80(",
                                 std::string(31, 'z') + ")"};
    for (const auto& t : texts) {
        for (std::size_t shift = 0; shift < 16; ++shift) {
            alignas(16) char buf[128] = {};
            t.copy(buf + shift, t.size());
            for (char c : {'(', ')'}) {
                EXPECT_EQ(find_char_fast(buf + shift, c), find_char(buf + shift, c))
                    << '"' << t << "\" at " << shift << " for " << c;
            }
        }
    }
}

} // namespace
} // namespace diagpipe
