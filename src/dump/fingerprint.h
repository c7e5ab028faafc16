// Fingerprints that let code-scanning services follow a diagnostic from run
// to run: the same for the same message when it moves to another line, and
// different for two identical messages in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace diagpipe::dump {

// 64-bit FNV-1a, which every reader of the output could compute again.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

class fingerprints {
  public:
    // The fingerprint of the next message with this rule, file and text, as
    // 16 lower-case hex digits: a hash of the three and of how many such
    // messages came before it in this run.
    std::string next(std::string_view rule, std::string_view file, std::string_view text);

  private:
    // Counts by hash of rule, file and text.  Bounded: a run of more
    // distinct messages than this starts counting afresh, which only makes
    // later repeats of an early message look new.
    static constexpr std::size_t max_counted = 16384;
    std::unordered_map<std::uint64_t, std::uint32_t> seen_;
};

} // namespace diagpipe::dump
