// Files and standard streams for the host-side programs on POSIX systems.

#include "platform/host_io.h"

#include "platform/posix_io.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace diagpipe {

int open_input(const std::string& path, int& error) {
    if (path == "-")
        return standard_input;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        error = errno;
    return fd;
}

void close_input(int fd) {
    if (fd != standard_input)
        (void)::close(fd); // read-only: nothing is lost if closing fails
}

void set_binary_output() {}

void set_binary_input() {}

io_result read_some(int fd, unsigned char* buf, std::size_t n) {
    for (;;) {
        io_result r = read_fd(fd, buf, n);
        if (r.status != io_status::interrupted)
            return r;
    }
}

io_result write_some(int fd, const unsigned char* buf, std::size_t n) {
    for (;;) {
        io_result r = write_fd(fd, buf, n);
        if (r.status != io_status::interrupted)
            return r;
    }
}

std::string error_text(int error) {
    return std::strerror(error);
}

} // namespace diagpipe
