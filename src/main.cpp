// diagpipe: turns a compiler's diagnostics on standard input into a binary
// message stream on standard output.  Arguments are ignored.

#include "core/driver.h"
#include "platform/native_platform.h"

int main() {
    diagpipe::native_platform io;
    return diagpipe::run_filter(io);
}
