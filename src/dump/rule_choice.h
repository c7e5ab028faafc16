// The rule a message is filed under, in SARIF and in its fingerprint: its
// own code or its severity's rule, with the number of distinct rules
// bounded, so that memory stays flat.
#pragma once

#include "dump/name_memo.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace diagpipe::dump {

class rule_choice {
  public:
    // Distinct rules are few; past this many, a new code is filed under its
    // severity's rule.
    static constexpr std::size_t max_rules = 1024;

    // The rule of text (a view into text or a constant); added, when given,
    // says whether the rule is new to this run.
    std::string_view choose(std::string_view text, bool* added = nullptr);

  private:
    std::string last_; // the rule chosen last
    std::unordered_set<std::string, name_hash, std::equal_to<>> known_;
};

} // namespace diagpipe::dump
