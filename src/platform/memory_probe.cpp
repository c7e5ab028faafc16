// The free-memory figure where memory is virtual.

#include "platform/memory_probe.h"

#include <cstdlib>

namespace diagpipe {

bool can_allocate(std::size_t size) {
    void* probe = std::malloc(size);
    std::free(probe);
    return probe != nullptr;
}

std::size_t largest_block(std::size_t cap, bool (*obtainable)(std::size_t)) {
    std::size_t refused = cap + 1;
    std::size_t size = cap;
    while (size > 0 && !obtainable(size)) {
        refused = size;
        size /= 2;
    }
    if (size == 0)
        return 0;
    // size is obtained and refused is not (or lies beyond cap): halve the
    // gap until they meet.
    while (refused - size > 1) {
        std::size_t middle = size + (refused - size) / 2;
        if (obtainable(middle))
            size = middle;
        else
            refused = middle;
    }
    return size;
}

} // namespace diagpipe
