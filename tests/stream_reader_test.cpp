// The strict stream reader: sound streams decode, every kind of defect is
// reported with its offset, and no prefix of a stream is taken as whole.

#include "diagpipe/reader.h"
#include "reader/stream_reader.h"
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace diagpipe::reader {
namespace {

const std::string signature("ZQ#PIP#OK\0", 10);

decoded_stream decode(const std::string& s) {
    return decode_stream({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

// Decodes through the C interface, feeding pieces of the given sizes in
// turn (the last size repeating), and shows records and defect as strings.
std::vector<std::string> decode_in_pieces(const std::string& s, std::vector<std::size_t> sizes) {
    std::vector<std::string> seen;
    diagpipe_reader* r = diagpipe_reader_new();
    std::size_t at = 0;
    std::size_t turn = 0;
    int status = DIAGPIPE_NEED_MORE;
    while (status == DIAGPIPE_NEED_MORE) {
        if (at < s.size()) {
            std::size_t n = std::min(sizes[std::min(turn++, sizes.size() - 1)], s.size() - at);
            EXPECT_EQ(diagpipe_reader_feed(r, s.data() + at, n), 0);
            at += n;
        } else {
            EXPECT_EQ(diagpipe_reader_finish(r), 0);
        }
        diagpipe_record rec;
        while ((status = diagpipe_reader_next(r, &rec)) == DIAGPIPE_RECORD) {
            // Both strings are C strings too, whichever path read them.
            EXPECT_EQ(std::strlen(rec.file), rec.file_length);
            EXPECT_EQ(std::strlen(rec.text), rec.length);
            seen.push_back(std::to_string(rec.offset) + " " + std::to_string(rec.kind) + " " +
                           std::to_string(rec.line) + ":" + std::to_string(rec.column) + " [" +
                           std::string(rec.file, rec.file_length) + "] " +
                           std::string(rec.text, rec.length));
        }
    }
    if (status == DIAGPIPE_DEFECT) {
        const diagpipe_defect* d = diagpipe_reader_defect(r);
        seen.push_back("defect " + std::to_string(d->offset) + " " + std::to_string(d->cut_short) +
                       " " + d->what);
    } else {
        EXPECT_EQ(status, DIAGPIPE_END);
        EXPECT_EQ(diagpipe_reader_defect(r), nullptr);
    }
    // The outcome stays put once reached.
    diagpipe_record rec;
    EXPECT_EQ(diagpipe_reader_next(r, &rec), status);
    diagpipe_reader_free(r);
    return seen;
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
        // Behind the end mark even a whole message record is only bytes.
        {"message_behind_end", signature + std::string("\x7F\x01\x01\0\x01\0x\0", 8), 11, false,
         "found 7 bytes behind the end mark, expected none"},
        {"many_bytes_behind_end", signature + "\x7F" + std::string(70000, 'x'), 11, false,
         "found 70000 bytes behind the end mark, expected none"},
        {"column_zero", signature + std::string("\x01\x0c\0\0\0col zero\0\x7F", 15), 13, false,
         "found column 0, expected 1 or more"},
        {"cr_in_name", signature + std::string("\0A\rB\0\x7F", 7), 12, false,
         "found 0x0D in a file name, expected no CR or LF in it"},
        // A stream cut short says so, whatever stood in the string before.
        {"lf_in_cut_name", signature + std::string("\0A\nB", 4), 14, true,
         "stream cut short inside a file name (no NUL ends it)"},
        {"cr_in_text", signature + std::string("\x01\x01\0\x01\0ab\rc\0\x7F", 11), 17, false,
         "found 0x0D in a message text, expected no CR or LF in it"},
        {"lf_in_name", signature + std::string("\0AB\n\0\x7F", 6), 13, false,
         "found 0x0A in a file name, expected no CR or LF in it"},
        // Of a CR and an LF in one string, the first is the defect.
        {"cr_before_lf", signature + std::string("\x01\x01\0\x01\0a\rb\nc\0\x7F", 12), 16, false,
         "found 0x0D in a message text, expected no CR or LF in it"},
        {"lf_before_cr", signature + std::string("\0a\nb\rc\0\x7F", 8), 12, false,
         "found 0x0A in a file name, expected no CR or LF in it"},
        {"break_at_the_text_limit",
         signature + std::string("\x01\x01\0\x01\0", 5) + std::string(127, 't') + "\r" +
             std::string(1, '\0'),
         142, false, "found 0x0D in a message text, expected no CR or LF in it"},
        // The byte just past the limit is still looked at, also where a
        // feed ends right before it.
        {"break_just_past_the_text_limit",
         signature + std::string("\x01\x01\0\x01\0", 5) + text128 + "\r" + std::string(1, '\0'),
         143, false, "found 0x0D in a message text, expected no CR or LF in it"},
        {"text_too_long_behind_a_message",
         signature + std::string("\x01\x01\0\x01\0ok\0\x01\x01\0\x01\0", 13) + text128 + "t" +
             std::string(1, '\0'),
         23, false, "found a message text of 129 bytes, expected at most 128"},
        // A break far from the string's ends, among bytes read many at a
        // time.
        {"lf_deep_in_text",
         signature + std::string("\x01\x01\0\x01\0", 5) + std::string(20, 't') + "\n" +
             std::string(20, 't') + std::string("\0\x7F", 2),
         35, false, "found 0x0A in a message text, expected no CR or LF in it"},
        {"cr_deep_in_name",
         signature + std::string(1, '\0') + std::string(17, 'n') + "\r" + std::string(30, 'n') +
             std::string("\0\x7F", 2),
         28, false, "found 0x0D in a file name, expected no CR or LF in it"},
        // Past the limit, the length is the defect, not what stands there.
        {"lf_past_limit", signature + std::string(1, '\0') + name79 + "nn\n" + std::string(1, '\0'),
         11, false, "found a file name of 82 bytes, expected at most 79"},
        {"lf_just_past_limit",
         signature + std::string(1, '\0') + name79 + "n\n" + std::string(1, '\0'), 11, false,
         "found a file name of 81 bytes, expected at most 79"},
    };
    std::mt19937 random(12);
    for (const auto& c : cases) {
        auto d = decode(c.stream);
        ASSERT_TRUE(d.defect) << c.name;
        EXPECT_EQ(d.defect->offset, c.offset) << c.name;
        EXPECT_EQ(d.defect->cut_short, c.cut_short) << c.name;
        EXPECT_EQ(d.defect->what, c.what) << c.name;
        // The same records and defect whole, a byte at a time, split at
        // every point (so that a string reaches its limit in an earlier
        // feed, and the whole-message path and the byte path both see each
        // defect), and in random pieces.
        auto whole = decode_in_pieces(c.stream, {c.stream.size() + 1});
        EXPECT_EQ(decode_in_pieces(c.stream, {1}), whole) << c.name;
        for (std::size_t at = 1; at < c.stream.size() && c.stream.size() < 1000; ++at)
            EXPECT_EQ(decode_in_pieces(c.stream, {at, c.stream.size()}), whole)
                << c.name << " split at " << at;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> sizes;
            for (int k = 0; k < 40; ++k)
                sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 30)(random));
            EXPECT_EQ(decode_in_pieces(c.stream, sizes), whole) << c.name;
        }
    }
    // The longest name and text the layout allows are sound.
    const std::string longest = signature + std::string(1, '\0') + name79 +
                                std::string("\0\x01\x01\0\x01\0", 6) + text128 +
                                std::string("\0\x7F", 2);
    auto d = decode(longest);
    ASSERT_FALSE(d.defect) << describe(*d.defect);
    ASSERT_EQ(d.records.size(), 2U);
    EXPECT_EQ(d.records[0].text, name79);
    EXPECT_EQ(d.records[1].text, text128);
    EXPECT_EQ(d.records[1].offset, 91U);
    for (std::size_t piece : {std::size_t{1}, std::size_t{80}, std::size_t{81}, longest.size()}) {
        auto seen = decode_in_pieces(longest, {piece});
        ASSERT_EQ(seen.size(), 2U) << piece;
        EXPECT_EQ(seen[1], "91 1 1:1 [" + name79 + "] " + text128) << piece;
    }
}

TEST(read_stream, sound_streams_decode_the_same_in_any_split) {
    const std::string streams[] = {
        signature + "\x7F",
        test::filter_bytes("**Error** MAIN.ASM(12) Undefined symbol: FOO\r\n"
                           "**Fatal** Out of memory\r\n"),
        signature + std::string("\x01\xFF\xFF\xFF\xFFno file\0\0\0\0B\0\x01\x01\0\x02\0\0\x7F", 25),
    };
    std::mt19937 random(7);
    for (const auto& s : streams) {
        auto whole = decode_in_pieces(s, {s.size()});
        ASSERT_TRUE(whole.empty() || whole.back().rfind("defect", 0) != 0) << whole.back();
        EXPECT_EQ(decode_in_pieces(s, {1}), whole);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> sizes;
            for (int k = 0; k < 40; ++k)
                sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 16)(random));
            EXPECT_EQ(decode_in_pieces(s, sizes), whole);
        }
    }
    // A message before any file record belongs to the empty name; a file
    // record's name is carried by the messages behind it.
    // A shorter name behind a longer one is the shorter name alone.
    // Whole in the bytes fed, and a byte at a time.
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1}}) {
        auto shorter =
            decode_in_pieces(signature + std::string("\0LONGNAME.ASM\0\x01\x01\0\x01\0a\0"
                                                     "\0AB\0\x01\x02\0\x01\0b\0\x7F",
                                                     33),
                             {piece});
        ASSERT_EQ(shorter.size(), 4U);
        EXPECT_EQ(shorter[3], "35 1 2:1 [AB] b") << piece;
    }
    auto third = decode_in_pieces(streams[2], {3});
    ASSERT_EQ(third.size(), 4U);
    EXPECT_EQ(third[0], "10 1 65535:65535 [] no file");
    EXPECT_EQ(third[1], "23 0 0:0 [] ");
    EXPECT_EQ(third[2], "25 0 0:0 [B] B");
    EXPECT_EQ(third[3], "28 1 1:2 [B] ");
}

TEST(diagpipe_reader, refuses_calls_out_of_order) {
    diagpipe_reader* r = diagpipe_reader_new();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(diagpipe_reader_version(), static_cast<unsigned long>(DIAGPIPE_READER_VERSION));
    EXPECT_EQ(diagpipe_reader_feed(r, signature.data(), 4), 0);
    EXPECT_EQ(diagpipe_reader_feed(r, signature.data(), 4), DIAGPIPE_MISUSE); // not used up
    EXPECT_EQ(diagpipe_reader_finish(r), DIAGPIPE_MISUSE);
    diagpipe_record rec;
    EXPECT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_NEED_MORE);
    EXPECT_EQ(diagpipe_reader_finish(r), 0);
    EXPECT_EQ(diagpipe_reader_feed(r, signature.data(), 4), DIAGPIPE_MISUSE); // finished
    EXPECT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_DEFECT);
    EXPECT_EQ(diagpipe_reader_defect(r)->offset, 4U);
    diagpipe_reader_free(r);
    diagpipe_reader_free(nullptr);
}

TEST(diagpipe_reader, looks_at_no_byte_past_those_fed) {
    // The string's NUL stands in memory right behind the bytes fed, but is
    // not fed yet: the record waits for it, whatever the string's length
    // (the wide scans take 16 and 8 bytes a step).  Fed with the signature,
    // and fed alone behind it, where a whole record is taken in one step.
    std::vector<std::size_t> lengths = {77, 78, 79, 126, 127, 128}; // and the longest
    for (std::size_t length = 1; length <= 40; ++length)
        lengths.push_back(length);
    for (std::size_t length : lengths) {
        for (bool name : {false, true}) {
            if (name && length > 79)
                continue;
            for (bool apart : {false, true}) {
                std::string head = name ? std::string(1, '\0') : std::string("\x01\x01\0\x01\0", 5);
                std::string stream =
                    signature + head + std::string(length, 'x') + std::string("\0\x7F", 2);
                std::size_t before_nul = stream.size() - 2;
                diagpipe_reader* r = diagpipe_reader_new();
                ASSERT_NE(r, nullptr);
                diagpipe_record rec;
                std::size_t first = apart ? signature.size() : 0;
                if (apart) {
                    ASSERT_EQ(diagpipe_reader_feed(r, stream.data(), first), 0);
                    EXPECT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_NEED_MORE);
                }
                ASSERT_EQ(diagpipe_reader_feed(r, stream.data() + first, before_nul - first), 0);
                EXPECT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_NEED_MORE)
                    << length << name << apart;
                ASSERT_EQ(diagpipe_reader_feed(r, stream.data() + before_nul, 2), 0);
                ASSERT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_RECORD) << length << name;
                EXPECT_EQ(rec.length, length);
                EXPECT_EQ(rec.kind, name ? DIAGPIPE_FILE_RECORD : DIAGPIPE_MESSAGE_RECORD);
                EXPECT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_NEED_MORE);
                EXPECT_EQ(diagpipe_reader_finish(r), 0);
                EXPECT_EQ(diagpipe_reader_next(r, &rec), DIAGPIPE_END);
                diagpipe_reader_free(r);
            }
        }
    }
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
