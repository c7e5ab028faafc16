// Drops the colour and style escapes (ESC [ parameters m) from text fed in
// pieces; every other byte, other escapes included, passes unchanged.
#pragma once

#include "run/byte_transform.h"

#include <string>

namespace diagpipe {

class sgr_strip final : public byte_transform {
  public:
    void feed(std::string_view in, std::string& out) override;
    void finish(std::string& out) override;

    // A sequence whose parameters run longer than this is no colour
    // escape that any program writes: it is passed on as it stands, so
    // that what is held back stays small.
    static constexpr std::size_t longest = 64;

  private:
    std::string held_; // an escape begun but not yet ended
};

} // namespace diagpipe
