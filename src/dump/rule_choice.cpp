// Rules chosen for messages, with their number bounded.

#include "dump/rule_choice.h"

#include "dump/formats.h"

namespace diagpipe::dump {

std::string_view rule_choice::choose(std::string_view text, bool* added) {
    std::string_view id = rule_id(text);
    bool made = false;
    // Messages come in runs of one rule: the last one is known, and
    // nothing is allocated for it.
    if (id != last_) {
        if (known_.find(id) == known_.end()) {
            if (known_.size() >= max_rules)
                id = rule_id(result_level(text));
            made = known_.emplace(id).second;
        }
        last_.assign(id);
    }
    if (added != nullptr)
        *added = made;
    return id;
}

} // namespace diagpipe::dump
