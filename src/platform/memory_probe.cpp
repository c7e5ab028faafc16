// The free-memory figure where memory is virtual.

#include "platform/memory_probe.h"

#include <cstdlib>

namespace diagpipe {

std::size_t largest_block(std::size_t cap) {
    for (std::size_t size = cap; size > 0; size /= 2) {
        void* probe = std::malloc(size);
        if (probe != nullptr) {
            std::free(probe);
            return size;
        }
    }
    return 0;
}

} // namespace diagpipe
