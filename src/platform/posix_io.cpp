// Raw reads and writes that wait out EAGAIN with poll(2).

#include "platform/posix_io.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace diagpipe {

namespace {

bool not_ready(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until fd can be read or written.  Any outcome, an interruption or a
// failure of poll itself included, sends the caller back to its call, which
// then reports what is really wrong.
void wait_until_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    (void)::poll(&p, 1, -1);
}

} // namespace

io_result read_fd(int fd, unsigned char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got < 0 && not_ready(errno)) {
            wait_until_ready(fd, POLLIN);
            continue;
        }
        return io_result_from(got);
    }
}

io_result write_fd(int fd, const unsigned char* buf, std::size_t n) {
    for (;;) {
        ssize_t put = ::write(fd, buf, n);
        if (put < 0 && not_ready(errno)) {
            wait_until_ready(fd, POLLOUT);
            continue;
        }
        return io_result_from(put);
    }
}

} // namespace diagpipe
