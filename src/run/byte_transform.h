// A change made to bytes on their way somewhere, fed in pieces of any size:
// the build runner puts the filter's copy of a build's output through these.
#pragma once

#include <string>
#include <string_view>

namespace diagpipe {

class byte_transform {
  public:
    virtual ~byte_transform() = default;

    // Appends to out what in becomes; bytes that cannot be judged yet (a
    // sequence cut by the piece's end) are held until the next piece.
    virtual void feed(std::string_view in, std::string& out) = 0;

    // The input has ended: appends whatever was held back.
    virtual void finish(std::string& out) = 0;

  protected:
    byte_transform() = default;
    byte_transform(const byte_transform&) = default;
    byte_transform& operator=(const byte_transform&) = default;
};

} // namespace diagpipe
