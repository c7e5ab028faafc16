// The wide line-end scan against its plain form: every stop byte at every
// position of a full sixteen-byte block, behind false hits and at every
// alignment.

#include "core/line_scan.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace diagpipe
