// What diagpipe-dump's forms share: the choice of form, artifact URIs,
// severity words, plain levels and rule ids.  Each form has a file of its
// own (form_*.cpp).

#include "dump/formats.h"

#include "dump/form_makers.h"

#include <string_view>

namespace diagpipe::dump {

namespace {

// The bytes a URI path may hold as they are: letters, digits and
// -._~/!$&'()*+,;=@ (the colon is escaped apart).
struct uri_bytes {
    // Zero-initialised, so any byte the constructor does not set is escaped, including every byte
    // from 0x80 up.
    bool is[256] = {};
    // Being constexpr, the table is filled at compile time, with no start-up cost or order issue.
    constexpr uri_bytes() {
        for (int c = 'a'; c <= 'z'; ++c)
            is[c] = is[c - 'a' + 'A'] = true;
        for (int c = '0'; c <= '9'; ++c)
            is[c] = true;
        for (const char* p = "-._~/!$&'()*+,;=@"; *p != '\0'; ++p)
            is[static_cast<unsigned char>(*p)] = true;
    }
};
constexpr uri_bytes uri_table;

bool is_uri_char(unsigned char c) {
    return uri_table.is[c];
}

// ASCII only, whatever the locale: drive letters and rule codes are ASCII.
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::unique_ptr<formatter> make_formatter(output_format format, const to_utf8& encoding,
                                          const form_options& options) {
    // Both output_format::text and any value not listed here reach the text formatter.
    switch (format) {
    case output_format::jsonl:
        return make_jsonl_formatter(encoding);
    case output_format::sarif:
        return make_sarif_formatter(encoding, options);
    case output_format::github:
        return make_github_formatter(encoding, options.plain);
    case output_format::gitlab:
        return make_gitlab_formatter(encoding, options.plain);
    case output_format::junit:
        return make_junit_formatter(encoding, options.plain);
    case output_format::text:
        break;
    }
    return make_text_formatter(options.color);
}

// baseline_state::none, and any value not listed, yields an empty view, which callers avoid
// writing.
std::string_view baseline_word(baseline_state state) {
    switch (state) {
    case baseline_state::added:
        return "new";
    case baseline_state::unchanged:
        return "unchanged";
    case baseline_state::absent:
        return "absent";
    case baseline_state::none:
        break;
    }
    return {};
}

std::string artifact_uri(std::string_view utf8_name) {
    std::string uri;
    append_artifact_uri(uri, utf8_name);
    return uri;
}

void append_artifact_uri(std::string& uri, std::string_view utf8_name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string_view rest = utf8_name;
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    // A drive is a letter, a colon and a separator, e.g. "C:\src\a.c"; "C:a.c" is not one.
    bool drive = rest.size() >= 3 && is_letter(rest[0]) && rest[1] == ':' && slash(rest[2]);
    if (drive) {
        // file:///C:/...: the drive's colon is the one colon left as it is.
        uri += "file:///";
        uri += rest[0];
        uri += ':';
        rest.remove_prefix(2);
    } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
        // \\SERVER\SHARE\X: the server is the URI's host.
        uri += "file:";
    } else if (!rest.empty() && slash(rest[0])) {
        uri += "file://";
    }
    for (char ch : rest) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            uri += '/';
        } else if (c < 0x80 && is_uri_char(c)) {
            uri += ch;
        } else {
            // Every other byte, including ':' and each byte of a non-ASCII UTF-8 sequence, becomes
            // %XX in upper-case hex, e.g. a space becomes "%20".
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
}

std::size_t severity_words(std::string_view text) {
    // "fatal error" is tried before "fatal" so that the longer prefix wins; the result is the
    // prefix's length, 11, 5, 7 or 0.
    if (text.starts_with("fatal error"))
        return 11;
    if (text.starts_with("fatal") || text.starts_with("error"))
        return 5;
    return text.starts_with("warning") ? 7 : 0;
}

// On an unknown name this returns false and leaves level as it was.
bool plain_level_named(std::string_view name, plain_level& level) {
    if (name == "error")
        level = plain_level::error;
    else if (name == "warning")
        level = plain_level::warning;
    else if (name == "note" || name == "information")
        level = plain_level::note;
    else
        return false;
    return true;
}

std::string_view diagnostic_code(std::string_view text) {
    std::size_t words = severity_words(text);
    // A code must follow the severity words after exactly one space, e.g. "error C2065: x" gives
    // words 5 and rest "C2065: x".
    if (words == 0 || text.size() <= words || text[words] != ' ')
        return {};
    std::string_view rest = text.substr(words + 1);
    std::size_t n = 0;
    bool digit = false;
    while (n < rest.size() && (is_letter(rest[n]) || is_digit(rest[n]))) {
        digit = digit || is_digit(rest[n]);
        ++n;
    }
    bool ended = n == rest.size() || rest[n] == ':' || rest[n] == ' ';
    // A code holds at least one digit, at most 32 letters or digits, and ends the text or is
    // followed by ':' or ' '; "warning unused" yields no code.
    if (!digit || !ended || n > 32)
        return {};
    return rest.substr(0, n);
}

std::string_view rule_id(std::string_view text) {
    std::string_view code = diagnostic_code(text);
    if (!code.empty())
        return code;
    // Without a code, the id falls back to one of the three project rule ids, chosen by level.
    std::string_view level = result_level(text);
    if (level == "error")
        return "diagpipe-error";
    return level == "warning" ? "diagpipe-warning" : "diagpipe-message";
}

} // namespace diagpipe::dump
