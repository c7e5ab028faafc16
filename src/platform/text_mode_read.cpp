// Text-mode reading of standard input over the platform's raw reads.

#include "platform/text_mode_read.h"

#include <cstring>

namespace diagpipe {

namespace {

constexpr unsigned char cr = 0x0D;
constexpr unsigned char ctrl_z = 0x1A;

// Repeats the raw read until n bytes are in, so that the data never depends
// on how a pipe or a terminal hands its bytes over.  An interrupted call is
// repeated; the end of input or a failure stops the taking for good.
std::size_t take(platform& io, unsigned char* buf, std::size_t n, text_read_result& r) {
    std::size_t got = 0;
    while (got < n) {
        io_result rd = io.read_input(buf + got, n - got);
        if (rd.status == io_status::interrupted)
            continue;
        if (rd.status == io_status::failed) {
            r.failed = true;
            r.at_end = true;
            break;
        }
        if (rd.count == 0) {
            r.at_end = true;
            break;
        }
        got += rd.count;
    }
    return got;
}

// Drops the CRs of buf[0, n) in place and stops at the first Ctrl-Z.
// Returns the number of bytes kept; sets *saw_ctrl_z when one was met.
std::size_t strip_text_mode(unsigned char* buf, std::size_t n, bool* saw_ctrl_z) {
    unsigned char* end = buf + n;
    auto* stop = static_cast<unsigned char*>(std::memchr(buf, ctrl_z, n));
    *saw_ctrl_z = stop != nullptr;
    if (stop != nullptr)
        end = stop;

    // Move each run between CRs down over the CRs already dropped.
    unsigned char* out = buf;
    unsigned char* in = buf;
    while (in < end) {
        auto* next_cr = static_cast<unsigned char*>(std::memchr(in, cr, end - in));
        unsigned char* run_end = next_cr != nullptr ? next_cr : end;
        if (out != in)
            std::memmove(out, in, run_end - in);
        out += run_end - in;
        in = next_cr != nullptr ? next_cr + 1 : end;
    }
    return out - buf;
}

// One raw read, repeated only after an interruption.  The end of input or a
// failure ends the taking for good.
std::size_t take_once(platform& io, unsigned char* buf, std::size_t n, text_read_result& r) {
    for (;;) {
        io_result rd = io.read_input(buf, n);
        if (rd.status == io_status::interrupted)
            continue;
        if (rd.status == io_status::failed)
            r.failed = true;
        if (rd.status == io_status::failed || rd.count == 0)
            r.at_end = true;
        return rd.count;
    }
}

// What stands for a chunk-ending CR: the first byte behind it that is not a
// CR.  Delivers it at buf[r.delivered], or ends the input at a Ctrl-Z; counts
// in r.extra every byte up to and including it.
void take_byte_behind_cr(platform& io, unsigned char* buf, bool seekable, text_read_result& r) {
    // A seekable input is positioned anew before the next chunk, so bytes
    // taken past the one wanted cost nothing there: runs of CR go in
    // blocks.  A pipe must not lose them, so there it is one byte a read.
    unsigned char block[512];
    std::size_t want = seekable ? sizeof block : 1;
    while (!r.at_end) {
        std::size_t got = take_once(io, block, want, r);
        const unsigned char* c = nullptr;
        for (std::size_t i = 0; i < got && c == nullptr; ++i) {
            if (block[i] != cr)
                c = block + i;
        }
        if (c == nullptr) {
            r.extra += got;
            continue;
        }
        r.extra += static_cast<std::size_t>(c - block) + 1;
        if (*c == ctrl_z)
            r.at_end = true;
        else
            buf[r.delivered++] = *c;
        return;
    }
}

} // namespace

text_read_result text_mode_read(platform& io, unsigned char* buf, std::size_t n, bool seekable) {
    text_read_result r{};
    std::size_t got = take(io, buf, n, r);
    bool ends_in_cr = got > 0 && buf[got - 1] == cr;

    bool saw_ctrl_z = false;
    r.delivered = strip_text_mode(buf, got, &saw_ctrl_z);
    // The chunk ended in a CR, most often the first half of a CR LF pair
    // whose LF lies in the next chunk.  The byte behind it is delivered here
    // and the next chunk begins behind that.  The CR's slot is free, so the
    // count stays within n.
    if (ends_in_cr && !saw_ctrl_z)
        take_byte_behind_cr(io, buf, seekable, r);
    return r;
}

} // namespace diagpipe
