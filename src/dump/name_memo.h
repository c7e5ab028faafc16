// What is made of a file name (a URI, a JSON member, the name on disk),
// kept for the names seen last, so that it is made once per name and not
// once per message.  Bounded: when full, it starts afresh.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace diagpipe::dump {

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
            if (values_.size() >= capacity)
                values_.clear();
            it = values_.emplace(std::string(name), make()).first;
        }
        last_name_.assign(name);
        last_ = &it->second;
        return *last_;
    }

  private:
    // Looked up by string_view without making a string.
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, value_type, text_hash, std::equal_to<>> values_;
    std::string last_name_;
    const value_type* last_ = nullptr;
};

} // namespace diagpipe::dump
