// Dropping colour and style escapes from text fed in pieces.

#include "run/sgr_strip.h"

namespace diagpipe {

namespace {

constexpr char escape = '\x1b';

bool is_parameter(char c) {
    return (c >= '0' && c <= '9') || c == ';' || c == ':';
}

} // namespace

void sgr_strip::feed(std::string_view in, std::string& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        // Most output holds no escape at all: the runs between escapes go
        // on whole, and only an escape is looked at byte by byte.
        if (held_.empty()) {
            std::size_t at = in.find(escape, i);
            if (at == std::string_view::npos) {
                out.append(in.substr(i));
                return;
            }
            out.append(in.substr(i, at - i));
            held_ += escape;
            i = at + 1;
            continue;
        }
        char c = in[i++];
        if (held_.size() == 1) {
            if (c == '[') {
                held_ += c;
                continue;
            }
        } else if (c == 'm') {
            held_.clear(); // a whole colour escape: dropped
            continue;
        } else if (is_parameter(c) && held_.size() < longest + 2) {
            held_ += c;
            continue;
        }
        // Not a colour escape after all: what was held goes on as it
        // stands, and c is looked at afresh (it may begin an escape).
        out += held_;
        held_.clear();
        if (c == escape)
            held_ += c;
        else
            out += c;
    }
}

void sgr_strip::finish(std::string& out) {
    out += held_;
    held_.clear();
}

} // namespace diagpipe
