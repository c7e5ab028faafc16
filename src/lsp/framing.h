// The base protocol's framing: messages as a Content-Length header block
// and a body, taken apart as the bytes arrive, with a bound on a body's
// size and a way back in after a broken header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace diagpipe::lsp {

// Bodies larger than this are refused, and skipped as they are read.
inline constexpr std::size_t max_body_size = std::size_t{16} << 20;

// A header block longer than this is broken.
inline constexpr std::size_t max_header_size = 8192;

struct frame_event {
    enum kind_t { body, broken } kind;
    std::string text; // the body, or what was wrong
};

// Header lines end in CR LF or in LF alone, and an empty line ends the
// block. A broken frame is reported once; the next one begins at the next
// real Content-Length header (not one whose name only ends in it) wherever
// it stands in what follows, after a body's last byte or stray bytes too.
class frame_reader {
  public:
    // Takes the next bytes; complete bodies and broken frames are appended
    // to events in order.
    void feed(std::string_view bytes, std::vector<frame_event>& events);

    // The bytes held for what is not yet complete (for the tests).
    std::size_t held() const { return buffer_.size(); }

  private:
    bool step(std::vector<frame_event>& events);
    bool take_header(std::vector<frame_event>& events);
    bool resynchronise();
    bool broken(std::string what, std::vector<frame_event>& events);
    void drop(std::size_t n);
    std::string buffer_;        // bytes not yet taken
    std::size_t body_left_ = 0; // bytes of the current body still to come
    bool in_body_ = false;
    std::size_t skip_left_ = 0; // bytes of a refused body still to skip
    bool resync_ = false;       // after a broken header: look for the next one
    char dropped_ = '\n';       // the byte just before buffer_'s first
};

// A body framed for sending.
std::string frame(std::string_view body);

} // namespace diagpipe::lsp
