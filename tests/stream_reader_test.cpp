// The strict stream reader: sound streams decode, every kind of defect is
// reported with its offset, and no prefix of a stream is taken as whole.

#include "reader/stream_reader.h"
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace diagpipe::reader {
namespace {

const std::string signature("ZQ#PIP#OK\0", 10);

decoded_stream decode(const std::string& s) {
    return decode_stream({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

TEST(read_stream, decodes_every_record) {
    auto d = decode(signature +
                    std::string("\0A.ASM\0\x01\x2C\x01\x01\0hi\0\x01\x01\0\x02\0\0\x7F", 22));
    ASSERT_FALSE(d.defect) << describe(*d.defect);
    ASSERT_EQ(d.records.size(), 3U);
    EXPECT_EQ(d.records[0].kind, record_kind::file);
    EXPECT_EQ(d.records[0].text, "A.ASM");
    EXPECT_EQ(d.records[0].offset, 10U);
    EXPECT_EQ(d.records[1].kind, record_kind::message);
    EXPECT_EQ(d.records[1].line, 300); // high byte second
    EXPECT_EQ(d.records[1].column, 1);
    EXPECT_EQ(d.records[1].text, "hi");
    EXPECT_EQ(d.records[2].column, 2);
    EXPECT_EQ(d.records[2].text, "");
}

TEST(read_stream, reports_each_kind_of_defect) {
    const std::string name79(79, 'n');
    const std::string text128(128, 't');
    struct {
        const char* name;
        std::string stream;
        std::size_t offset;
        bool cut_short;
        std::string what;
    } cases[] = {
        {"empty", "", 0, true, "stream cut short inside the signature"},
        {"signature_cut", "ZQ#P", 4, true, "stream cut short inside the signature"},
        {"signature_wrong", "ZQ#PIX#OK", 5, false, "found 0x58 in the signature, expected 0x50"},
        {"no_end_mark", signature, 10, true, "stream cut short: no end mark"},
        {"unknown_tag", signature + "\x02", 10, false,
         "found record tag 0x02, expected 0x00 (file), 0x01 (message) or 0x7F (end)"},
        {"name_without_nul", signature + std::string("\0AB", 3), 13, true,
         "stream cut short inside a file name (no NUL ends it)"},
        {"name_too_long", signature + std::string(1, '\0') + name79 + "n" + std::string(1, '\0'),
         11, false, "found a file name of 80 bytes, expected at most 79"},
        {"message_head_cut", signature + "\x01\x01", 12, true,
         "stream cut short inside a message record"},
        {"line_zero", signature + std::string("\x01\0\0\x01\0x\0\x7F", 8), 11, false,
         "found line number 0, expected 1 or more"},
        {"text_without_nul", signature + std::string("\x01\x01\0\x01\0abc", 8), 18, true,
         "stream cut short inside a message text (no NUL ends it)"},
        {"text_too_long",
         signature + std::string("\x01\x01\0\x01\0", 5) + text128 + "t" + std::string(1, '\0'), 15,
         false, "found a message text of 129 bytes, expected at most 128"},
        {"lf_in_text", signature + std::string("\x01\x01\0\x01\0a\nb\0\x7F", 10), 16, false,
         "found 0x0A in a message text, expected no CR or LF in it"},
        {"bytes_behind_end", signature + "\x7F\x7F", 11, false,
         "found 1 bytes behind the end mark, expected none"},
    };
    for (const auto& c : cases) {
        auto d = decode(c.stream);
        ASSERT_TRUE(d.defect) << c.name;
        EXPECT_EQ(d.defect->offset, c.offset) << c.name;
        EXPECT_EQ(d.defect->cut_short, c.cut_short) << c.name;
        EXPECT_EQ(d.defect->what, c.what) << c.name;
    }
    // The longest name and text the layout allows are sound.
    auto d = decode(signature + std::string(1, '\0') + name79 +
                    std::string("\0\x01\x01\0\x01\0", 6) + text128 + std::string("\0\x7F", 2));
    EXPECT_FALSE(d.defect);
}

TEST(read_stream, no_cut_of_a_sound_stream_passes) {
    std::string stream = test::filter_bytes("**Error** MAIN.ASM(12) Undefined symbol: FOO\r\n"
                                            "**Fatal** Out of memory\r\n");
    ASSERT_FALSE(decode(stream).defect);
    for (std::size_t n = 0; n < stream.size(); ++n) {
        auto d = decode(stream.substr(0, n));
        ASSERT_TRUE(d.defect) << "cut at " << n;
        EXPECT_TRUE(d.defect->cut_short) << "cut at " << n;
    }
}

} // namespace
} // namespace diagpipe::reader
