// diagpipe-dump's text form: file:line:column: message lines, in colour on
// request, as compilers write them.

#include "dump/form_makers.h"

#include <algorithm>

namespace diagpipe::dump {

namespace {

// A message without a file shows as its text alone, which editors'
// file:line:column readers take for plain text rather than for a location.
// In colour, the location is bold and the severity word red or magenta, as
// compilers show them.
class text_formatter final : public formatter {
  public:
    explicit text_formatter(bool color) : color_(color) {}
    void message(output& out, const message_view& m) override {
        // Without colour, a message is one run of bytes: written in place
        // when the block has room for the longest it can be.
        bool marked = m.state == baseline_state::added;
        if (!color_ && !marked && m.line <= max_short_number && m.column <= max_short_number) {
            if (char* at = out.room(m.file.size() + m.text.size() + 15)) {
                char* p = at;
                if (!m.file.empty()) {
                    p = std::copy(m.file.begin(), m.file.end(), p);
                    *p++ = ':';
                    p = put_short_number(p, m.line);
                    *p++ = ':';
                    p = put_short_number(p, m.column);
                    *p++ = ':';
                    *p++ = ' ';
                }
                p = std::copy(m.text.begin(), m.text.end(), p);
                *p++ = '\n';
                out.commit(p);
                return;
            }
        }
        if (!m.file.empty()) {
            if (color_)
                out.put("\033[1m");
            out.put(m.file);
            out.put(':');
            out.put_number(m.line);
            out.put(':');
            out.put_number(m.column);
            out.put(':');
            if (color_)
                out.put("\033[0m");
            out.put(' ');
        }
        if (marked)
            out.put(color_ ? "\033[1;36m[new]\033[0m " : "[new] ");
        std::string_view text = m.text;
        std::size_t words = color_ ? severity_words(text) : 0;
        if (words != 0) {
            out.put(result_level(text) == "error" ? "\033[1;31m" : "\033[1;35m");
            out.put(text.substr(0, words));
            out.put("\033[0m");
            text.remove_prefix(words);
        }
        out.put(text);
        out.put('\n');
    }

    // The counts against the baseline close the text, where a reader of
    // the messages looks last.
    void baseline_summary(output& out, std::string_view line) override {
        out.put(line);
        out.put('\n');
    }

  private:
    bool color_;
};

} // namespace

std::unique_ptr<formatter> make_text_formatter(bool color) {
    return std::make_unique<text_formatter>(color);
}

} // namespace diagpipe::dump
