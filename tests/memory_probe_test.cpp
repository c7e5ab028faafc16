// The free-memory probe finds the largest obtainable block, down to 2.

#include "platform/memory_probe.h"

#include <gtest/gtest.h>

#include <vector>

namespace diagpipe {
namespace {

std::size_t obtainable_limit = 0;
std::vector<std::size_t> tried;

bool up_to_limit(std::size_t size) {
    tried.push_back(size);
    return size <= obtainable_limit;
}

TEST(largest_block, finds_the_largest_obtainable_size) {
    struct {
        std::size_t limit;
        std::size_t found;
    } cases[] = {{0, 0},         {1, 1},         {2, 2},         {3, 3},
                 {4, 4},         {5, 5},         {1000, 1000},   {31999, 31999},
                 {40000, 40000}, {63999, 63999}, {64000, 64000}, {1000000, 64000}};
    for (const auto& c : cases) {
        obtainable_limit = c.limit;
        tried.clear();
        EXPECT_EQ(largest_block(64000, up_to_limit), c.found) << c.limit;
        EXPECT_LE(tried.size(), 40U) << c.limit;
    }
    // With all of it to be had, one allocation is tried and no more.
    obtainable_limit = 64000;
    tried.clear();
    (void)largest_block(64000, up_to_limit);
    EXPECT_EQ(tried, std::vector<std::size_t>{64000});
}

TEST(largest_block, real_allocations_give_the_cap) {
    EXPECT_EQ(largest_block(64000), 64000U);
}

} // namespace
} // namespace diagpipe
