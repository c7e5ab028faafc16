// The free-memory figure where memory is virtual: the largest block that one
// allocation obtains, found by trying.
#pragma once

#include <cstddef>

namespace diagpipe {

// Whether one allocation of size bytes can be had right now.
bool can_allocate(std::size_t size);

// The largest size up to cap for which obtainable holds, or 0 when not even
// one byte can be had.  Sizes are halved from cap until one is obtained, and
// the largest between that one and the last refused is then searched for,
// so that any figure down to 2 is found (halving alone skips from 3 to 1).
std::size_t largest_block(std::size_t cap, bool (*obtainable)(std::size_t) = can_allocate);

} // namespace diagpipe
