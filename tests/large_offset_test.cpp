// The POSIX platform layer seeks standard input past 2 GiB and 4 GiB, also
// on 32-bit systems, where only large-file offsets can hold such a position.

#include "platform/posix_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace diagpipe {
namespace {

TEST(posix_platform, seeks_input_past_4_gib) {
    static_assert(sizeof(off_t) == 8, "POSIX builds use 64-bit file offsets");
    char path[] = "/tmp/diagpipe-large-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    (void)unlink(path);
    int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);

    posix_platform io;
    for (std::uint64_t offset : {(1ULL << 31) + 5, (1ULL << 32) + 7, (1ULL << 40) + 9}) {
        EXPECT_TRUE(io.seek_input(offset)) << offset;
        EXPECT_EQ(static_cast<std::uint64_t>(lseek(STDIN_FILENO, 0, SEEK_CUR)), offset);
    }
    // Past what off_t can hold, the seek is refused rather than wrapped.
    EXPECT_FALSE(io.seek_input(1ULL << 63));

    ASSERT_EQ(dup2(saved_stdin, STDIN_FILENO), STDIN_FILENO);
    (void)close(saved_stdin);
    (void)close(fd);
}

} // namespace
} // namespace diagpipe
