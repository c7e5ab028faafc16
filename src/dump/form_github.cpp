// diagpipe-dump's GitHub form: one workflow command a message, and the
// escapes of workflow commands, which diagpipe-run's annotations share.

#include "dump/form_makers.h"

#include <cstring>

namespace diagpipe::dump {

namespace {

// One workflow command a message: ::error, ::warning or ::notice by
// SARIF's level.
class github_formatter final : public converting_formatter {
  public:
    github_formatter(const to_utf8& enc, plain_level plain)
        : converting_formatter(enc), plain_(plain) {}
    void message(output& out, const message_view& m) override {
        // The level is read from the well-formed UTF-8 text, which is also what the command
        // carries.
        std::string_view text = well_formed(m.text, text_);
        std::string_view level = result_level(text, plain_);
        // A level other than error or warning, such as note, becomes ::notice.
        out.put(level == "error" ? "::error" : level == "warning" ? "::warning" : "::notice");
        // Without a file, the command has no properties: just the level, "::" and the text.
        if (!m.file.empty()) {
            out.put(" file=");
            put_workflow_property(out, well_formed(m.file, file_));
            out.put(",line=");
            out.put_number(m.line);
            out.put(",col=");
            out.put_number(m.column);
        }
        out.put("::");
        put_workflow_data(out, text);
        out.put('\n');
    }

  private:
    plain_level plain_;
};

// Plain bytes are written in runs, one put per run rather than per byte; extra names which of ':'
// and ',' are also escaped. With ":,", "a:b,c" becomes "a%3Ab%2Cc".
void put_escaped(output& out, std::string_view s, const char* extra) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        const char* code = nullptr;
        if (c == '%')
            code = "%25";
        else if (c == '\r')
            code = "%0D";
        else if (c == '\n')
            code = "%0A";
        else if (c == ':' && std::strchr(extra, ':') != nullptr)
            code = "%3A";
        else if (c == ',' && std::strchr(extra, ',') != nullptr)
            code = "%2C";
        if (code == nullptr)
            continue;
        // Writes the bytes since the previous escape, then this byte's code.
        out.put(s.substr(run, i - run));
        out.put(code);
        run = i + 1;
    }
    // The rest after the last escape, or all of s when nothing was escaped.
    out.put(s.substr(run));
}

} // namespace

std::unique_ptr<formatter> make_github_formatter(const to_utf8& encoding, plain_level plain) {
    return std::make_unique<github_formatter>(encoding, plain);
}

void put_workflow_data(output& out, std::string_view s) {
    // Data escapes only '%', CR and LF; colons and commas stay as they are.
    put_escaped(out, s, "");
}

void put_workflow_property(output& out, std::string_view s) {
    // A property value also escapes ':' and ',', which would otherwise end the value or the list
    // of properties.
    put_escaped(out, s, ":,");
}

} // namespace diagpipe::dump
