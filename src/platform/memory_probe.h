// The free-memory figure where memory is virtual: the largest block that one
// allocation obtains, found by trying.
#pragma once

#include <cstddef>

namespace diagpipe {

// Tries an allocation of cap bytes, halving the size until one succeeds;
// returns that size, or 0 when not even one byte can be had.
std::size_t largest_block(std::size_t cap);

} // namespace diagpipe
