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

class fingerprints {
  public:
    // The fingerprint of the next message with this rule, file and text, as
    // 16 lower-case hex digits: key = word_hash(rule NUL file NUL text), and
    // the fingerprint word_hash(key's 8 bytes, little-endian, then the
    // decimal digits of how many messages of that key came before), so a
    // hash of the three and of how many such
    // messages came before it in this run.
    std::string next(std::string_view rule, std::string_view file, std::string_view text);

  private:
    std::string scratch_; // rule NUL file NUL text, made without allocating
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
