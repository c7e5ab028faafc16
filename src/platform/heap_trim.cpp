// Giving freed heap memory back: glibc keeps freed small blocks in its
// arenas until asked; other allocators return what they can on their own.

#include "platform/heap_trim.h"

// Any C library header says which library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace diagpipe {

void give_back_free_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

} // namespace diagpipe
