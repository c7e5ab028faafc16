// Output in UTF-16 (a shell redirection or a console that writes wide
// text), told apart from 8-bit output by its first bytes and turned into
// UTF-8; 8-bit output passes untouched, NULs and all.
#pragma once

#include "run/byte_transform.h"

#include <cstdint>
#include <string>

namespace diagpipe {

class utf16_input final : public byte_transform {
  public:
    enum class kind { undecided, bytes, utf16le, utf16be };

    void feed(std::string_view in, std::string& out) override;
    void finish(std::string& out) override;

    // What the input was found to be; undecided until enough has come.
    kind found() const { return kind_; }

    // Once, when the input was found to be UTF-16: a line saying so.
    // Empty otherwise, and on every later call.
    std::string take_note();

    // How many bytes of UTF-16 text are looked at before deciding, unless
    // a line ends first or the input does.
    static constexpr std::size_t window = 64;

  private:
    void decide(bool at_end);
    void pass_held(std::string& out); // the first bytes, once decided
    void convert(std::string_view in, std::string& out);
    void put_unit(std::uint16_t unit, std::string& out);

    kind kind_ = kind::undecided;
    std::string held_;       // the first bytes, while undecided
    bool noted_ = false;     // the note was taken
    int odd_byte_ = -1;      // the first byte of a code unit cut by a piece's end
    std::uint16_t high_ = 0; // a high surrogate waiting for its low one
};

} // namespace diagpipe
