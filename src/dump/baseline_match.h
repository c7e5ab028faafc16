// A new run's messages against a baseline: each new or unchanged, by its
// fingerprint, each baseline result matched at most once; the results not
// matched are absent.  The counts feed the gate and the summary line.
#pragma once

#include "dump/baseline.h"
#include "dump/fingerprint.h"
#include "dump/formats.h"
#include "dump/rule_choice.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace diagpipe::dump {

struct baseline_counts {
    unsigned long long new_errors = 0;
    unsigned long long new_warnings = 0;
    unsigned long long new_others = 0;
    unsigned long long unchanged = 0;
    unsigned long long absent = 0; // known once the run has ended
    unsigned long long new_messages() const { return new_errors + new_warnings + new_others; }
};

// "12 new, 340 unchanged, 3 fixed".
std::string baseline_line(const baseline_counts& counts);

class baseline_match {
  public:
    explicit baseline_match(baseline b);

    // Gives m its fingerprint (valid until the next call) and its state,
    // and counts it by level ("error", "warning" or another).
    void classify(message_view& m, std::string_view level);

    // Calls f(result) for every baseline result no message matched, in
    // the baseline's order, and counts them.
    template <typename F> void each_absent(F f) {
        counts_.absent = 0;
        for (std::size_t i = 0; i < base_.size(); ++i) {
            if (!matched_[i]) {
                ++counts_.absent;
                f(base_[i]);
            }
        }
    }

    const baseline& base() const { return base_; }
    const baseline_counts& counts() const { return counts_; }

  private:
    baseline base_;
    // The baseline's fingerprints, sorted, each with its result's index:
    // equal fingerprints (from several runs) are matched in turn.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted_;
    std::vector<bool> matched_;
    fingerprints fingerprints_;
    rule_choice rules_;
    baseline_counts counts_;
};

} // namespace diagpipe::dump
