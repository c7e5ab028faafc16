// A message kept past the stream's block that held it, for what
// diagpipe-run writes after the build: its annotations and step summary.
#pragma once

#include "dump/formats.h"

#include <string>
#include <string_view>

namespace diagpipe::run {

// The three kinds of annotation, in the order they are shown.
enum class kind { error, warning, note };

inline kind kind_of(std::string_view level) {
    return level == "error" ? kind::error : level == "warning" ? kind::warning : kind::note;
}

struct kept_message {
    std::string file;
    bool file_under_root = false;
    unsigned line = 0;
    unsigned column = 0;
    std::string text;
    std::size_t name_length = 0;
    dump::baseline_state state = dump::baseline_state::none;

    explicit kept_message(const dump::message_view& m)
        : file(m.file), file_under_root(m.file_under_root), line(m.line), column(m.column),
          text(m.text), name_length(m.name_length), state(m.state) {}

    dump::message_view view() const {
        return {file, file_under_root, line, column, text, name_length, {}, state};
    }
};

} // namespace diagpipe::run
