// Giving freed heap memory back to the system, where the allocator keeps
// it otherwise: a long-lived server's peak should not stay with it.
#pragma once

namespace diagpipe {

// Hands what the heap has free back to the system, where it can.
void give_back_free_memory();

} // namespace diagpipe
