// Text-mode reading of standard input over the platform's raw reads.

#include "platform/text_mode_read.h"

#include <cstring>

namespace diagpipe {

namespace {

constexpr unsigned char cr = 0x0D;
constexpr unsigned char ctrl_z = 0x1A;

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

// Repeats the raw read until n bytes are in, so that the data never depends
// on how a pipe or a terminal hands its bytes over.  Live input pauses
// instead when a read came back short and nothing more is ready.
std::size_t take(platform& io, unsigned char* buf, std::size_t n, bool live, text_read_result& r) {
    std::size_t got = 0;
    while (got < n && !r.at_end) {
        got += take_once(io, buf + got, n - got, r);
        if (live && got > 0 && got < n && !r.at_end && !io.input_ready()) {
            r.open = true;
            break;
        }
    }
    return got;
}

// What stands for a chunk-ending CR: the first byte behind it that is not a
// CR.  It takes the CR's place, buf[n - 1], or the input ends at a Ctrl-Z;
// r.extra counts every byte up to and including it.
void take_byte_behind_cr(platform& io, unsigned char* buf, std::size_t n, bool seekable,
                         text_read_result& r) {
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
            buf[n - 1] = *c;
        return;
    }
}

// The chunk is whole: when it ends in a CR, most often the first half of a
// CR LF pair whose LF lies in the next chunk, the byte behind it is
// delivered in its place, and the next chunk begins behind that.  A Ctrl-Z
// before it would have ended the chunk's data first.
// Live input leaves that byte pending instead: a read for it may wait on a
// writer that paused, and the chunk's lines must not wait with it.
void end_of_chunk(platform& io, unsigned char* buf, bool seekable, bool live, text_read_result& r) {
    if (!r.open && r.count > 0 && buf[r.count - 1] == cr &&
        std::memchr(buf, ctrl_z, r.count) == nullptr) {
        if (live)
            r.cr_pending = !r.at_end; // a chunk cut short by the end is whole
        else
            take_byte_behind_cr(io, buf, r.count, seekable, r);
    }
}

// The chunk's first byte other than CR, from `from` on, decides: only CRs up
// to the end or a Ctrl-Z first, and the chunk delivers nothing.  An open
// chunk of CRs alone has not said yet.
void find_first_byte(const unsigned char* buf, std::size_t from, text_read_result& r) {
    r.first = from;
    while (r.first < r.count && buf[r.first] == cr)
        ++r.first;
    r.delivers_nothing = r.first == r.count ? !r.open && !r.cr_pending : buf[r.first] == ctrl_z;
}

} // namespace

text_read_result text_mode_read(platform& io, unsigned char* buf, std::size_t n, bool seekable,
                                bool live) {
    text_read_result r{};
    r.count = take(io, buf, n, live, r);
    end_of_chunk(io, buf, seekable, live, r);
    find_first_byte(buf, 0, r);
    return r;
}

text_read_result text_mode_continue(platform& io, unsigned char* buf, std::size_t have,
                                    std::size_t n, bool live, bool decided) {
    text_read_result r{};
    r.count = have + take(io, buf + have, n - have, live, r);
    end_of_chunk(io, buf, false, live, r);
    r.first = have;
    if (!decided)
        find_first_byte(buf, have, r);
    return r;
}

text_read_result text_mode_behind_cr(platform& io, unsigned char* buf, std::size_t n) {
    text_read_result r{};
    take_byte_behind_cr(io, buf, n, false, r);
    r.count = buf[n - 1] == cr ? 0 : n;
    return r;
}

} // namespace diagpipe
