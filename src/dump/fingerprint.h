// Fingerprints that let code-scanning services follow a diagnostic from run
// to run: the same for the same message when it moves to another line, and
// different for two identical messages in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace diagpipe::dump {

// FNV-1a taken eight bytes at a time: from FNV's offset basis, each whole
// 8-byte little-endian word w gives h = (h ^ w) * FNV's prime, each byte
// left over h = (h ^ b) * prime, and at the end h ^= h >> 32.  As easy to
// compute again, and eight times fewer steps.
std::uint64_t word_hash(std::string_view bytes);

// The part of a message's text that its fingerprint covers.  The filter
// keeps the first 132 bytes of a line, so a long message loses one byte at
// its end for each digit its line number gains.  Besides the text, a line
// holds its name, the line number (5 digits at most) and at most 13 bytes
// of the format ("**Error** ", the parentheses and a space), so the first
// 114 - name_length bytes of a text never depend on the line number: they
// are what is hashed.  name_length is the name's length in the stream.
inline constexpr std::size_t fingerprint_span = 114;
std::string_view fingerprinted_text(std::string_view text, std::size_t name_length);

class fingerprints {
  public:
    // The fingerprint of the next message with this rule, file and text, as
    // 16 lower-case hex digits: key = word_hash(rule NUL file NUL text), and
    // the fingerprint word_hash(key's 8 bytes, little-endian, then the
    // decimal digits of how many messages of that key came before in this
    // run).  The digits stay valid until the next call.
    std::string_view next(std::string_view rule, std::string_view file, std::string_view text);

  private:
    // rule NUL file NUL text, made without allocating.  Messages come in
    // runs of one rule and file: while they last, only the text is put
    // behind the prefix, and the prefix's whole words are hashed once.
    std::string key_;
    std::size_t prefix_length_ = 0; // 0: no prefix yet
    std::uint64_t prefix_hash_ = 0; // after the prefix's whole words
    char printed_[16] = {};
    // Counts by hash of rule, file and text, in a table made once: no
    // allocation per message.  Bounded: a run of more distinct messages
    // than max_counted starts counting afresh, which only makes later
    // repeats of an early message look new.
    static constexpr std::size_t slots = 16384;
    static constexpr std::size_t max_counted = slots / 4 * 3;
    struct slot {
        std::uint64_t hash = 0; // 0: free
        std::uint32_t count = 0;
    };
    std::uint32_t count_of(std::uint64_t hash);
    std::vector<slot> table_;
    std::size_t used_ = 0;
};

} // namespace diagpipe::dump
