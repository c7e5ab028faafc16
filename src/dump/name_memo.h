// What is made of a file name (a URI, a JSON member, the name on disk),
// kept for the names seen last, so that it is made once per name and not
// once per message.  Bounded in entries and in bytes, since a long
// --path-map TO makes every value long: when full, it starts afresh.
#pragma once

#include "dump/fingerprint.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace diagpipe::dump {

// Hashes names and other short texts for lookups by string_view, without
// making a string: word_hash takes eight bytes a step.
struct name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return word_hash(s); }
};

// The bytes a kept value holds, for the bound.
inline std::size_t memo_size(const std::string& s) {
    return s.size();
}

template <typename value_type, std::size_t capacity = 1024> class name_memo {
  public:
    // The value for name: the last one asked for, one kept, or make()'s.
    // The reference holds until the next call.
    template <typename maker> const value_type& value(std::string_view name, maker make) {
        // Messages come in runs of one file: the last name is asked first.
        if (last_ != nullptr && last_name_ == name)
            return *last_;
        auto it = values_.find(name);
        if (it == values_.end()) {
            value_type made = make();
            std::size_t size = name.size() + memo_size(made) + entry_overhead;
            if (values_.size() >= capacity || bytes_ + size > max_bytes) {
                values_.clear();
                bytes_ = 0;
            }
            bytes_ += size;
            it = values_.emplace(std::string(name), std::move(made)).first;
        }
        last_name_.assign(name);
        last_ = &it->second;
        return *last_;
    }

    // What the kept names and values hold, as the bound counts it.
    std::size_t bytes() const { return bytes_; }

  private:
    // What the values may hold together: far more than a thousand names
    // of 79 bytes need, and little beside the 64 KiB blocks.  One value
    // larger than this is still kept, alone.
    static constexpr std::size_t max_bytes = 1 << 20;
    static constexpr std::size_t entry_overhead = 64; // node, hash, strings' own
    std::unordered_map<std::string, value_type, name_hash, std::equal_to<>> values_;
    std::size_t bytes_ = 0;
    std::string last_name_;
    const value_type* last_ = nullptr;
};

} // namespace diagpipe::dump
