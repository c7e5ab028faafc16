// Text-mode reading of standard input over the platform's raw reads: CRs are
// dropped and a Ctrl-Z ends the data, the same way on every platform.
#pragma once

#include "platform/platform.h"

#include <cstddef>

namespace diagpipe {

struct text_read_result {
    std::size_t count;     // bytes now at the start of the buffer
    std::size_t first;     // where the first byte handed out stands
    std::size_t extra;     // bytes taken behind the chunk for a chunk-ending CR
    bool delivers_nothing; // no byte of the chunk is handed out
    bool at_end;           // nothing more to take: end of input, a Ctrl-Z
                           // behind a chunk-ending CR, or a failure
    bool failed;           // a raw read failed (an interruption is no failure)
    bool open;             // live input paused before the chunk was full:
                           // text_mode_continue takes the rest of it
    bool cr_pending;       // live input: the full chunk ends in a CR whose
                           // byte behind is not taken yet, so that the
                           // chunk's lines go out before a read that may
                           // wait; text_mode_behind_cr takes it
};

// Takes n bytes of standard input (fewer only when the input ends or fails)
// into buf, for the reader to hand out in text mode: it skips every CR, and
// the first Ctrl-Z ends the chunk's data.  Both stay in buf, so that the
// common CR LF costs no pass or move here.  When the last byte taken is a
// CR (and no Ctrl-Z came before it), the byte that stands for it is taken
// from behind the chunk and put in its place, so that no byte is ever
// handed out twice; seekable says that the input will be positioned before
// the next chunk, so that bytes taken past that one are not lost.
// With live set (input that cannot seek), the taking stops early when a
// read came back short and nothing more is ready, leaving the chunk open:
// count bytes are there, and whether the chunk delivers anything is not
// known while they are all CRs.
text_read_result text_mode_read(platform& io, unsigned char* buf, std::size_t n, bool seekable,
                                bool live = false);

// Goes on taking bytes into a chunk that was left open with have bytes in
// it, until it is full (and its last CR handled) or paused again; first is
// where the new bytes begin.  Unless decided (a byte other than CR came in
// the chunk already), the new bytes decide as text_mode_read's do: first
// skips their CRs, and delivers_nothing says whether the chunk is empty.
text_read_result text_mode_continue(platform& io, unsigned char* buf, std::size_t have,
                                    std::size_t n, bool live, bool decided);

// Takes the byte behind the CR that ends a full chunk of n bytes of live
// input, left pending: as a whole chunk's read would have, it puts that
// byte in the CR's place, or ends the input at a Ctrl-Z.  count is n when
// the byte came; extra counts the bytes taken.
text_read_result text_mode_behind_cr(platform& io, unsigned char* buf, std::size_t n);

} // namespace diagpipe
