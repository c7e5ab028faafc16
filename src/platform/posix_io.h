// Raw reads and writes of POSIX file descriptors that wait out a
// non-blocking descriptor instead of failing on it.
#pragma once

#include "platform/platform.h"

#include <cstddef>

namespace diagpipe {

// One read(2) or write(2).  When the descriptor is non-blocking and not
// ready (EAGAIN), waits until it is and tries again, so that a parent that
// hands over a non-blocking pipe gets the same result as with a blocking one.
io_result read_fd(int fd, unsigned char* buf, std::size_t n);
io_result write_fd(int fd, const unsigned char* buf, std::size_t n);

} // namespace diagpipe
