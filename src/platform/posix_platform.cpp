// The platform layer for POSIX systems.

#include "platform/posix_platform.h"

#include "platform/memory_probe.h"
#include "platform/posix_io.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

namespace diagpipe {

// POSIX streams carry bytes unchanged; there is no text mode to leave.
void posix_platform::set_output_binary() {}

// Memory is virtual here, so "free memory" is the largest block that one
// allocation obtains.
std::size_t posix_platform::free_memory(std::size_t cap) {
    return largest_block(cap);
}

io_result posix_platform::read_input(unsigned char* buf, std::size_t n) {
    return read_fd(STDIN_FILENO, buf, n);
}

bool posix_platform::input_ready() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    // A failed poll says nothing: take the input as ready, and let the read
    // decide, as it always did.
    return n != 0;
}

bool posix_platform::seek_input(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return ::lseek(STDIN_FILENO, static_cast<off_t>(offset), SEEK_SET) != -1;
}

bool posix_platform::seek_output_end() {
    return ::lseek(STDOUT_FILENO, 0, SEEK_END) != -1;
}

io_result posix_platform::write_output(const unsigned char* buf, std::size_t n) {
    return write_fd(STDOUT_FILENO, buf, n);
}

const char* posix_platform::environment(const char* name) {
    return std::getenv(name);
}

void posix_platform::write_error(const char* text) {
    (void)write_fd(STDERR_FILENO, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

} // namespace diagpipe
