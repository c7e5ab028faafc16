// The option scanner that diagpipe-dump and diagpipe-run share, so that
// both read their command lines, and refuse them, in the same words.

#include "cli/option_scan.h"

#include "cli/near_name.h"
#include "dump/echo.h"

#include <vector>

namespace diagpipe::cli {

const option_spec* option_scan::named(std::string_view name) const {
    for (const option_spec& o : options_) {
        if (o.name == name)
            return &o;
    }
    return nullptr;
}

const option_spec* option_scan::lettered(char letter) const {
    for (const option_spec& o : options_) {
        if (o.letter != 0 && o.letter == letter)
            return &o;
    }
    return nullptr;
}

scanned_word option_scan::refuse(std::string what) {
    // Nothing past a refusal is read: the program stops at the first.
    at_ = words_.size();
    scanned_word w;
    w.kind = word_kind::refused;
    w.refusal = std::move(what);
    return w;
}

scanned_word option_scan::next() {
    if (!options_ended_ && at_ < words_.size() && words_[at_] == "--") {
        options_ended_ = true;
        ++at_;
    }
    scanned_word w;
    if (at_ >= words_.size())
        return w;
    std::string_view word = words_[at_];
    w.index = at_++;
    // - alone is an operand (standard input, by custom), as is an empty word.
    if (options_ended_ || word.empty() || word[0] != '-' || word == "-") {
        w.kind = word_kind::operand;
        w.value = word;
        return w;
    }

    std::string_view name = word;
    bool has_value = false;
    const option_spec* option = nullptr;
    if (word.starts_with("--")) {
        if (std::size_t eq = word.find('='); eq != std::string_view::npos) {
            name = word.substr(0, eq);
            w.value = word.substr(eq + 1);
            has_value = true;
        }
        option = named(name);
    } else {
        // A letter that takes a value has it joined (-fjsonl) or next; one
        // that takes none stands alone.
        option = lettered(word[1]);
        if (option != nullptr && option->takes_value) {
            has_value = word.size() > 2;
            w.value = word.substr(2);
        } else if (word.size() != 2) {
            option = nullptr;
        }
    }
    if (option == nullptr) {
        std::vector<std::string_view> names;
        for (const option_spec& o : options_)
            names.push_back(o.name);
        std::string what = "unknown option '";
        what += dump::echoed(name);
        what += "'";
        return refuse(what + hint_or_help(name, names));
    }
    std::string shown(option->name);
    if (!option->takes_value && has_value)
        return refuse(shown + " takes no value (see --help)");
    if (option->takes_value && !has_value) {
        if (at_ >= words_.size())
            return refuse(shown + " needs a value (see --help)");
        w.value = words_[at_++];
    }
    w.kind = word_kind::option;
    w.option = option;
    return w;
}

} // namespace diagpipe::cli
