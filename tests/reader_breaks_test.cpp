// The reader's search for a string's end and for a line break in it: a CR,
// an LF and the NUL at every offset of texts and names longer than the
// search's steps, whichever search the build has (sixteen bytes a step with
// SSE2, eight a step in the word-at-a-time loop, one at a time in the tail).

#include "diagpipe/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string signature("ZQ#PIP#OK\0", 10);

struct outcome {
    int status = DIAGPIPE_NEED_MORE;
    std::string text; // the last message's text
    std::string file; // the last file record's name
    unsigned long long defect_offset = 0;
    std::string what;
};

// Reads a whole stream, fed in one piece (so that the search runs over whole
// strings) or one byte at a time (so that it runs over none).
outcome read_all(const std::string& s, bool bytewise) {
    outcome o;
    diagpipe_reader* r = diagpipe_reader_new();
    std::size_t at = 0;
    while (o.status == DIAGPIPE_NEED_MORE) {
        if (at < s.size()) {
            std::size_t n = bytewise ? 1 : s.size();
            EXPECT_EQ(diagpipe_reader_feed(r, s.data() + at, n), 0);
            at += n;
        } else {
            EXPECT_EQ(diagpipe_reader_finish(r), 0);
        }
        diagpipe_record rec;
        while ((o.status = diagpipe_reader_next(r, &rec)) == DIAGPIPE_RECORD) {
            if (rec.kind == DIAGPIPE_MESSAGE_RECORD)
                o.text.assign(rec.text, rec.length);
            else
                o.file.assign(rec.file, rec.file_length);
        }
    }
    if (const diagpipe_defect* d = diagpipe_reader_defect(r)) {
        o.defect_offset = d->offset;
        o.what = d->what;
    }
    diagpipe_reader_free(r);
    return o;
}

// Texts of any length, each byte a letter that differs from CR or LF in one
// or two bits, where a loose test of a word would err.
std::string filler(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>((i % 2 == 0 ? '\n' : '\r') ^ 0x40 ^ (i % 3 == 0 ? 0x20 : 0));
    return s;
}

TEST(reader_breaks, a_cr_or_an_lf_at_every_offset_is_found_where_it_stands) {
    const std::string message_head("\x01\x01\x00\x01\x00", 5);
    for (bool bytewise : {false, true}) {
        for (std::size_t length = 1; length <= 40; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (char brk : {'\r', '\n'}) {
                    const char* hex = brk == '\r' ? "0x0D" : "0x0A";
                    std::string text = filler(length);
                    text[at] = brk;
                    // In a message's text, after a name that leaves the text
                    // at every alignment.
                    std::string name = filler(length % 8 + 1);
                    std::string head = signature + '\0' + name + '\0' + message_head;
                    outcome o = read_all(head + text + '\0' + '\x7f', bytewise);
                    std::string where = std::to_string(length) + " bytes, break at " +
                                        std::to_string(at) + (bytewise ? ", bytewise" : "");
                    EXPECT_EQ(o.status, DIAGPIPE_DEFECT) << where;
                    EXPECT_EQ(o.defect_offset, head.size() + at) << where;
                    EXPECT_EQ(o.what, std::string("found ") + hex +
                                          " in a message text, expected no CR or LF in it")
                        << where;
                    // In a file's name.
                    std::string named = signature + '\0' + text + '\0' + '\x7f';
                    o = read_all(named, bytewise);
                    EXPECT_EQ(o.defect_offset, signature.size() + 1 + at) << where;
                    EXPECT_EQ(o.what, std::string("found ") + hex +
                                          " in a file name, expected no CR or LF in it")
                        << where;
                }
            }
            // No break: the string ends at its NUL, whole, and a byte past
            // the NUL is never taken for one of its own.
            std::string text = filler(length);
            std::string sound =
                signature + '\0' + text + '\0' + message_head + text + '\0' + '\x7f';
            outcome o = read_all(sound, bytewise);
            EXPECT_EQ(o.status, DIAGPIPE_END) << length << ": " << o.what;
            EXPECT_EQ(o.file, text) << length;
            EXPECT_EQ(o.text, text) << length;
        }
    }
}

// A CR and an LF in one text: the first of them, at any offsets, is the one
// said, as the search stops at whichever it meets first.
TEST(reader_breaks, of_two_breaks_the_first_is_said) {
    const std::string message_head("\x01\x01\x00\x01\x00", 5);
    const std::string head = signature + '\0' + 'A' + '\0' + message_head;
    for (std::size_t first = 0; first < 24; ++first) {
        for (std::size_t second = first + 1; second < 25; ++second) {
            std::string text = filler(25);
            text[first] = '\n';
            text[second] = '\r';
            outcome o = read_all(head + text + '\0' + '\x7f', false);
            EXPECT_EQ(o.defect_offset, head.size() + first) << first << " " << second;
            EXPECT_EQ(o.what.substr(0, 10), "found 0x0A") << first << " " << second;
        }
    }
}

} // namespace
