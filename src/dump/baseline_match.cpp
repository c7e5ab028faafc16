// Messages matched against a baseline by their fingerprints.

#include "dump/baseline_match.h"

#include <algorithm>

namespace diagpipe::dump {

std::string baseline_line(const baseline_counts& c) {
    return std::to_string(c.new_messages()) + " new, " + std::to_string(c.unchanged) +
           " unchanged, " + std::to_string(c.absent) + " fixed";
}

baseline_match::baseline_match(baseline b) : base_(std::move(b)), matched_(base_.size(), false) {
    sorted_.reserve(base_.size());
    for (std::size_t i = 0; i < base_.size(); ++i)
        sorted_.emplace_back(base_[i].fingerprint, static_cast<std::uint32_t>(i));
    std::sort(sorted_.begin(), sorted_.end());
}

void baseline_match::classify(message_view& m, std::string_view level) {
    // The fingerprint as the SARIF form writes it: the same rule, file and
    // text, so that a log written without a baseline serves as one.
    std::string_view rule = rules_.choose(m.text);
    m.fingerprint = fingerprints_.next(rule, m.file, fingerprinted_text(m.text, m.name_length));
    std::uint64_t value = 0;
    (void)parse_fingerprint(m.fingerprint, value);
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(value, 0U));
    for (; at != sorted_.end() && at->first == value; ++at) {
        if (!matched_[at->second]) {
            matched_[at->second] = true;
            m.state = baseline_state::unchanged;
            ++counts_.unchanged;
            return;
        }
    }
    m.state = baseline_state::added;
    count_level(level, counts_.new_errors, counts_.new_warnings, counts_.new_others);
}

} // namespace diagpipe::dump
