// The wide line-end scan against its plain form: every stop byte at every
// position of a full sixteen-byte block, behind false hits and at every
// alignment.

#include "core/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace diagpipe {
namespace {

TEST(find_line_stop, finds_each_stop_byte_anywhere_in_a_block) {
    const unsigned char stops[] = {'\n', '\r', 0, 0x1A};
    // Bytes below 0x1A that stop nothing: the wide compare's false hits.
    const unsigned char fillers[] = {'a', '\t', 0x01, 0x19};
    std::vector<unsigned char> buf(64 + 16);
    for (std::size_t align = 0; align < 16; ++align) {
        for (unsigned char stop : stops) {
            for (unsigned char filler : fillers) {
                for (std::size_t at = 0; at < 48; ++at) {
                    unsigned char* begin = buf.data() + align;
                    unsigned char* end = begin + 48;
                    std::fill(begin, end, filler);
                    begin[at] = stop;
                    EXPECT_EQ(find_line_stop(begin, end) - begin, static_cast<long>(at))
                        << "stop 0x" << std::hex << int(stop) << " behind 0x" << int(filler)
                        << std::dec << " at " << at << ", alignment " << align;
                }
                unsigned char* begin = buf.data() + align;
                std::fill(begin, begin + 48, filler);
                EXPECT_EQ(find_line_stop(begin, begin + 48), begin + 48);
            }
        }
    }
}

// The '(' the location-first format needs, found by the same pass: the
// first one before the stop, wherever the two stand in the blocks.
TEST(find_line_stop, tracks_the_first_paren_before_the_stop) {
    std::vector<unsigned char> buf(64 + 16);
    for (std::size_t align = 0; align < 16; ++align) {
        unsigned char* begin = buf.data() + align;
        unsigned char* end = begin + 48;
        for (std::size_t stop = 0; stop <= 48; ++stop) {
            for (std::size_t open = 0; open < 48; open += 5) {
                std::fill(begin, end, 'x');
                begin[open] = '(';
                begin[std::min<std::size_t>(open + 3, 47)] = '('; // a second one
                if (stop < 48)
                    begin[stop] = '\n';
                unsigned char* paren = begin; // must be overwritten
                unsigned char* got = find_line_stop<true>(begin, end, &paren);
                unsigned char* want = find_line_stop_plain(begin, end);
                EXPECT_EQ(got, want) << "stop " << stop << " paren " << open;
                auto* plain = static_cast<unsigned char*>(
                    std::memchr(begin, '(', static_cast<std::size_t>(want - begin)));
                EXPECT_EQ(paren, plain)
                    << "stop " << stop << " paren " << open << " alignment " << align;
            }
        }
    }
}

// The same where the data ends in a part shorter than a block, which the
// wide pass leaves to the plain tail: a '(' behind the stop belongs to the
// next line and must not be taken for this one's.
TEST(find_line_stop, the_tail_looks_for_a_paren_only_up_to_the_stop) {
    std::vector<unsigned char> buf(64);
    for (std::size_t length = 1; length < 48; ++length) {
        unsigned char* begin = buf.data();
        unsigned char* end = begin + length;
        for (std::size_t stop = 0; stop <= length; ++stop) {
            std::fill(begin, end, 'x');
            if (stop < length)
                begin[stop] = '\n';
            for (std::size_t open = stop + 1; open < length; ++open)
                begin[open] = '(';
            unsigned char* paren = begin;
            EXPECT_EQ(find_line_stop<true>(begin, end, &paren), begin + stop) << length;
            EXPECT_EQ(paren, nullptr) << "length " << length << " stop " << stop;
        }
    }
}

} // namespace
} // namespace diagpipe
