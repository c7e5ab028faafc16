// Files and standard streams for the host-side programs on Windows, over the
// C runtime's low-level I/O.

#include "platform/host_io.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace diagpipe {

namespace {

unsigned int clamp_count(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned int>(n);
}

} // namespace

int open_input(const std::string& path, int& error) {
    if (path == "-") {
        (void)_setmode(standard_input, _O_BINARY);
        return standard_input;
    }
    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = errno;
        // Windows refuses to open a directory as "permission denied"; say
        // what it is, as POSIX systems do.
        struct _stat64 st {};
        if (_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0)
            error = EISDIR;
    }
    return fd;
}

void close_input(int fd) {
    if (fd != standard_input)
        (void)_close(fd);
}

void set_binary_output() {
    (void)_setmode(standard_output, _O_BINARY);
}

void set_binary_input() {
    (void)_setmode(standard_input, _O_BINARY);
}

io_result read_some(int fd, unsigned char* buf, std::size_t n) {
    for (;;) {
        io_result r = io_result_from(_read(fd, buf, clamp_count(n)));
        if (r.status != io_status::interrupted)
            return r;
    }
}

io_result write_some(int fd, const unsigned char* buf, std::size_t n) {
    for (;;) {
        io_result r = io_result_from(_write(fd, buf, clamp_count(n)));
        if (r.status != io_status::interrupted)
            return r;
    }
}

std::string error_text(int error) {
    return std::strerror(error);
}

} // namespace diagpipe
