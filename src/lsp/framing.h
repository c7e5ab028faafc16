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

class frame_reader {
  public:
    // Takes the next bytes; complete bodies and broken frames are appended
    // to events in order.
    void feed(std::string_view bytes, std::vector<frame_event>& events);

  private:
    void take_header(std::vector<frame_event>& events);
    std::string buffer_;        // bytes not yet taken
    std::size_t body_left_ = 0; // bytes of the current body still to come
    bool in_body_ = false;
    std::size_t skip_left_ = 0; // bytes of a refused body still to skip
    bool resync_ = false;       // after a broken header: look for the next one
};

// A body framed for sending.
std::string frame(std::string_view body);

} // namespace diagpipe::lsp
