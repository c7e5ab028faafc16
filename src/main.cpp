// diagpipe: turns a compiler's diagnostics on standard input into a binary
// message stream on standard output.  Arguments are ignored.

#include "core/driver.h"
#include "platform/posix_platform.h"

int main() {
    diagpipe::posix_platform io;
    return diagpipe::run_filter(io);
}
