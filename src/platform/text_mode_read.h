// Text-mode reading of standard input over the platform's raw reads: CRs are
// dropped and a Ctrl-Z ends the data, the same way on every platform.
#pragma once

#include "platform/platform.h"

#include <cstddef>

namespace diagpipe {

struct text_read_result {
    std::size_t delivered; // bytes now at the start of the buffer
    std::size_t extra;     // bytes taken behind the chunk for a chunk-ending CR
    bool at_end;           // nothing more to take: end of input, a Ctrl-Z
                           // behind a chunk-ending CR, or a failure
    bool failed;           // a raw read failed (an interruption is no failure)
};

// Takes n bytes of standard input (fewer only when the input ends or fails),
// drops every CR, and delivers the other bytes up to the first Ctrl-Z into
// buf.  When the last byte taken is a CR, the byte that stands for it is
// taken from behind the chunk, so that no byte is ever handed out twice;
// seekable says that the input will be positioned before the next chunk,
// so that bytes taken past that one are not lost.
text_read_result text_mode_read(platform& io, unsigned char* buf, std::size_t n, bool seekable);

} // namespace diagpipe
