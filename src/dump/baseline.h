// A baseline: the results of a SARIF log that diagpipe wrote earlier, kept
// by their fingerprints, so that a new run can tell its new messages from
// the ones it had before, and name the ones it no longer has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace diagpipe::dump {

// The fingerprint version this diagpipe writes and reads.
inline constexpr std::string_view fingerprint_key = "diagpipe/v1";

// What a baseline holds at most: GitHub's limits on a SARIF log, which a
// log diagpipe wrote never passes.  They bound the memory a baseline takes.
inline constexpr std::size_t baseline_max_runs = 20;
inline constexpr std::size_t baseline_max_results = 25000; // in each run

// The longest text and URI kept of a baseline result: a message the filter
// passes is at most 132 bytes (three times that once converted to UTF-8),
// so only a log diagpipe did not write is cut.
inline constexpr std::size_t baseline_max_text = 512;
inline constexpr std::size_t baseline_max_uri = 4096;

// One result of the baseline: what a report shows of it once the new run
// no longer has it.
struct baseline_result {
    std::uint64_t fingerprint = 0;
    std::uint32_t uri = 0;   // index into the baseline's URIs
    std::size_t text_at = 0; // the text's bytes in the baseline's texts
    std::uint32_t text_size = 0;
    std::uint32_t line = 0; // 0: none given
    std::uint32_t column = 0;
    bool under_root = false; // the URI is relative to the source root
};

class baseline {
  public:
    // Adds a result; the text and the URI are cut to their bounds (at a
    // UTF-8 character's start) and the URI is kept once for all results.
    void add(std::uint64_t fingerprint, std::string_view text, std::string_view uri,
             bool under_root, std::uint32_t line, std::uint32_t column);

    std::size_t size() const { return results_.size(); }
    const baseline_result& operator[](std::size_t i) const { return results_[i]; }
    std::string_view text(const baseline_result& r) const {
        return std::string_view(texts_).substr(r.text_at, r.text_size);
    }
    const std::string& uri(const baseline_result& r) const { return uris_[r.uri]; }

    // The file named by the log (for messages), set by the reader.
    std::string name;

  private:
    std::vector<baseline_result> results_;
    std::string texts_; // every result's text, one after another
    std::vector<std::string> uris_;
    std::unordered_map<std::string, std::uint32_t> uri_index_;
};

// A fingerprint's 16 hex digits as its number; false for anything else.
bool parse_fingerprint(std::string_view hex, std::uint64_t& value);

// A fingerprint's number as its 16 hex digits.
std::string fingerprint_text(std::uint64_t value);

// The longest start of s that is at most n bytes and does not end inside
// a UTF-8 character.
std::string_view cut_utf8(std::string_view s, std::size_t n);

// A name from a result's URI, as the forms show names: a file: URI's path
// (with its drive letter, without the slash before it), any other URI
// as it is; %-escapes decoded.
std::string name_from_uri(std::string_view uri);

} // namespace diagpipe::dump
