// The forms diagpipe-dump shows a message stream in, written as it goes.

#include "dump/formats.h"

#include "dump/fingerprint.h"
#include "dump/json_text.h"
#include "dump/name_memo.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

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
        if (!color_ && m.line <= max_short_number && m.column <= max_short_number) {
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

  private:
    bool color_;
};

// Converts names and texts into scratch strings that keep their room.
class converting_formatter : public formatter {
  protected:
    explicit converting_formatter(const to_utf8& enc) : enc_(enc) {}
    std::string_view utf8(std::string_view bytes, std::string& scratch) {
        if (enc_.keeps_bytes())
            return bytes;
        scratch.clear();
        enc_.convert(bytes, scratch);
        return scratch;
    }
    // The same, and well-formed: invalid sequences become U+FFFD.
    std::string_view well_formed(std::string_view bytes, std::string& scratch) {
        if (!enc_.keeps_bytes())
            return utf8(bytes, scratch); // conversion gives well-formed UTF-8
        scratch.clear();
        append_well_formed(scratch, bytes);
        return scratch;
    }
    std::string file_;
    std::string text_;

  private:
    const to_utf8& enc_;
};

class jsonl_formatter final : public converting_formatter {
  public:
    explicit jsonl_formatter(const to_utf8& enc) : converting_formatter(enc) {}
    void message(output& out, const message_view& m) override {
        out.put('{');
        if (!m.file.empty()) {
            // Each file's member is made once, while it is remembered.
            out.put(members_.value(m.file, [&] {
                std::string member = "\"file\":";
                append_json_string(member, utf8(m.file, file_));
                member += ',';
                return member;
            }));
        }
        constexpr std::string_view line = "\"line\":";
        constexpr std::string_view column = ",\"column\":";
        constexpr std::string_view text = ",\"message\":";
        char* at = m.line <= max_short_number && m.column <= max_short_number
                       ? out.room(line.size() + column.size() + text.size() + 10)
                       : nullptr;
        if (at != nullptr) {
            char* p = std::copy(line.begin(), line.end(), at);
            p = put_short_number(p, m.line);
            p = std::copy(column.begin(), column.end(), p);
            p = put_short_number(p, m.column);
            out.commit(std::copy(text.begin(), text.end(), p));
        } else {
            out.put(line);
            out.put_number(m.line);
            out.put(column);
            out.put_number(m.column);
            out.put(text);
        }
        put_json_string(out, utf8(m.text, text_));
        out.put("}\n");
    }

  private:
    name_memo<std::string> members_;
};

// The log's head, then each result as its message arrives, then the tail;
// objects are indented by two spaces a level, as SARIF viewers show them.
// The rules that the results name are known only at the end, so the tool,
// which lists them, follows the results.
class sarif_formatter final : public converting_formatter {
  public:
    sarif_formatter(const to_utf8& enc, const form_options& options)
        : converting_formatter(enc), version_(options.version), root_uri_(options.root_uri),
          plain_(options.plain) {}

    void begin(output& out) override {
        out.put("{\n"
                "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
                "  \"version\": \"2.1.0\",\n"
                "  \"runs\": [\n"
                "    {\n"
                "      \"results\": [");
    }

    void message(output& out, const message_view& m) override {
        std::string_view text = utf8(m.text, text_);
        std::string_view rule = note_rule(text);
        out.put(first_result_ ? "\n" : ",\n");
        first_result_ = false;
        // A rule is letters, digits and '-': its JSON string needs no escape.
        out.put("        {\n"
                "          \"ruleId\": \"");
        out.put(rule);
        out.put('"');
        // The level is always stated, a text without a severity word's
        // too, rather than left to SARIF's default, which some readers do
        // not apply.
        out.put(",\n"
                "          \"level\": \"");
        out.put(result_level(text, plain_));
        out.put("\",\n"
                "          \"message\": {\n"
                "            \"text\": ");
        put_json_string(out, text.empty() ? empty_text : text);
        put_location(out, m);
        out.put(",\n"
                "          \"partialFingerprints\": {\n"
                "            \"diagpipe/v1\": \"");
        out.put(fingerprints_.next(rule, m.file, fingerprinted_text(m.text, m.name_length)));
        out.put("\"\n"
                "          }\n"
                "        }");
    }

    void finish(output& out, const std::string* failure, const std::string* notice) override {
        out.put(first_result_ ? "],\n" : "\n      ],\n");
        out.put("      \"tool\": {\n"
                "        \"driver\": {\n"
                "          \"name\": \"diagpipe\",\n"
                "          \"version\": ");
        put_json_string(out, version_);
        out.put(",\n"
                "          \"semanticVersion\": ");
        put_json_string(out, version_);
        out.put(",\n"
                "          \"rules\": [");
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            out.put(i == 0 ? "\n" : ",\n");
            put_rule(out, rules_[i]);
        }
        out.put(rules_.empty() ? "]\n" : "\n          ]\n");
        out.put("        }\n"
                "      },\n");
        if (!root_uri_.empty()) {
            out.put("      \"originalUriBaseIds\": {\n"
                    "        \"SRCROOT\": {\n"
                    "          \"uri\": ");
            std::string scratch;
            put_json_string(out, well_formed(root_uri_, scratch));
            out.put("\n"
                    "        }\n"
                    "      },\n");
        }
        out.put("      \"invocations\": [\n"
                "        {\n"
                "          \"executionSuccessful\": ");
        out.put(failure == nullptr ? "true" : "false");
        if (failure != nullptr || notice != nullptr) {
            out.put(",\n"
                    "          \"toolExecutionNotifications\": [");
            if (failure != nullptr)
                put_notification(out, "error", *failure);
            if (notice != nullptr) {
                out.put(failure != nullptr ? "," : "");
                put_notification(out, "warning", *notice);
            }
            out.put("\n"
                    "          ]");
        }
        out.put("\n"
                "        }\n"
                "      ]\n"
                "    }\n"
                "  ]\n"
                "}\n");
    }

  private:
    // Distinct rules are few; past this many, a new code is filed under its
    // severity's rule, so that memory stays bounded.
    static constexpr std::size_t max_rules = 1024;

    struct rule {
        std::string id;
        std::string description; // what a reader sees of the rule
        std::string help;
        std::string_view level;
    };

    // A rule named by its code is described by its first message; the
    // project's own rules by what they gather.  Nothing is allocated for a
    // rule already known, so that memory stays flat.
    std::string_view note_rule(std::string_view text) {
        std::string_view id = rule_id(text);
        // Messages come in runs of one rule: the last one is known.
        if (id == last_rule_)
            return id;
        if (known_.find(id) == known_.end()) {
            if (rules_.size() >= max_rules)
                id = rule_id(result_level(text));
            if (known_.emplace(id).second) {
                rule r{std::string(id), {}, {}, result_level(text, plain_)};
                if (id == "diagpipe-error") {
                    r.description = "An error without a code of its own";
                    r.help = "The build tool reported an error; its message says what to fix.";
                } else if (id == "diagpipe-warning") {
                    r.description = "A warning without a code of its own";
                    r.help = "The build tool reported a warning; its message says what it saw.";
                } else if (id == "diagpipe-message") {
                    r.description = "A diagnostic without a severity word";
                    r.help = "The build tool reported this without saying how severe it is.";
                } else {
                    r.description = "Diagnostic " + std::string(id) + " of the build tool";
                    r.help = "First reported as: " + std::string(text);
                }
                rules_.push_back(std::move(r));
            }
        }
        last_rule_.assign(id);
        return id;
    }

    void put_notification(output& out, std::string_view level, const std::string& what) {
        out.put("\n"
                "            {\n"
                "              \"level\": \"");
        out.put(level);
        out.put("\",\n"
                "              \"message\": {\n"
                "                \"text\": ");
        std::string scratch;
        put_json_string(out, well_formed(what, scratch));
        out.put("\n"
                "              }\n"
                "            }");
    }

    void put_rule(output& out, const rule& r) {
        out.put("            {\n"
                "              \"id\": ");
        put_json_string(out, r.id);
        out.put(",\n"
                "              \"shortDescription\": {\n"
                "                \"text\": ");
        put_json_string(out, r.description);
        out.put("\n"
                "              },\n"
                "              \"fullDescription\": {\n"
                "                \"text\": ");
        put_json_string(out, r.description);
        out.put("\n"
                "              },\n"
                "              \"help\": {\n"
                "                \"text\": ");
        put_json_string(out, r.help);
        out.put("\n"
                "              },\n"
                "              \"defaultConfiguration\": {\n"
                "                \"level\": \"");
        out.put(r.level);
        out.put("\"\n"
                "              }\n"
                "            }");
    }

    // What a result says of its file, made once per file: the end of the
    // message object and the location up to its line number, with and
    // without the base of a name under the root.
    struct location_head {
        std::string outside;
        std::string under_root;
        friend std::size_t memo_size(const location_head& h) {
            return h.outside.size() + h.under_root.size();
        }
    };

    // Every result has a place: a message without a file is placed at its
    // line in a file that no checkout holds, which the README explains.
    void put_location(output& out, const message_view& m) {
        std::string_view file = m.file.empty() ? no_file_name : m.file;
        bool under_root = m.file.empty() ? !root_uri_.empty() : m.file_under_root;
        const location_head& head = heads_.value(file, [&] {
            std::string uri;
            append_artifact_uri(uri, well_formed(file, file_));
            location_head made;
            made.outside = "\n"
                           "          },\n"
                           "          \"locations\": [\n"
                           "            {\n"
                           "              \"physicalLocation\": {\n"
                           "                \"artifactLocation\": {\n"
                           "                  \"uri\": ";
            append_json_string(made.outside, uri);
            made.under_root = made.outside;
            made.under_root += ",\n"
                               "                  \"uriBaseId\": \"SRCROOT\"";
            for (std::string* h : {&made.outside, &made.under_root}) {
                *h += "\n"
                      "                },\n"
                      "                \"region\": {\n"
                      "                  \"startLine\": ";
            }
            return made;
        });
        out.put(under_root ? head.under_root : head.outside);
        out.put_number(m.line);
        out.put(",\n"
                "                  \"startColumn\": ");
        out.put_number(m.column);
        out.put("\n"
                "                }\n"
                "              }\n"
                "            }\n"
                "          ]");
    }

    std::string version_;
    std::string root_uri_;
    plain_level plain_;
    bool first_result_ = true;
    name_memo<location_head> heads_; // by file
    fingerprints fingerprints_;
    std::vector<rule> rules_; // in order of first use
    std::string last_rule_;   // the rule noted last
    std::unordered_set<std::string, name_hash, std::equal_to<>> known_;
};

// A GitLab Code Quality report: one JSON array, an entry a message, written
// as the messages arrive.
class gitlab_formatter final : public converting_formatter {
  public:
    gitlab_formatter(const to_utf8& enc, plain_level plain)
        : converting_formatter(enc), plain_(plain) {}

    void begin(output& out) override { out.put('['); }

    void message(output& out, const message_view& m) override {
        // The JSON string replaces what is not UTF-8 as well_formed would;
        // the rule and the level are read from ASCII words, which a
        // replacement does not make or break.
        std::string_view text = utf8(m.text, text_);
        std::string_view rule = rule_id(text);
        // Each entry ends its line, so that a reader of lines has it at
        // once; the comma that joins it to the next opens the next one.
        out.put(first_ ? "\n  {\"description\":" : ", {\"description\":");
        first_ = false;
        put_json_string(out, text.empty() ? empty_text : text);
        // A rule is letters, digits and '-': its JSON string needs no escape.
        out.put(",\"check_name\":\"");
        out.put(rule);
        out.put("\",\"fingerprint\":\"");
        out.put(fingerprints_.next(rule, m.file, fingerprinted_text(m.text, m.name_length)));
        out.put("\",\"severity\":\"");
        std::string_view level = result_level(text, plain_);
        out.put(level == "error" ? "major" : level == "warning" ? "minor" : "info");
        std::string_view file = m.file.empty() ? no_file_name : m.file;
        // The location up to its line number, made once per file.
        out.put(paths_.value(file, [&] {
            std::string slashed(well_formed(file, file_));
            for (char& c : slashed) {
                if (c == '\\')
                    c = '/';
            }
            std::string head = "\",\"location\":{\"path\":";
            append_json_string(head, slashed);
            head += ",\"lines\":{\"begin\":";
            return head;
        }));
        out.put_number(m.line);
        out.put("}}}\n");
    }

    void finish(output& out, const std::string* /*failure*/,
                const std::string* /*notice*/) override {
        out.put("]\n");
    }

  private:
    plain_level plain_;
    bool first_ = true;
    name_memo<std::string> paths_; // location heads, by file
    fingerprints fingerprints_;
};

// One workflow command a message: ::error, ::warning or ::notice by
// SARIF's level.
class github_formatter final : public converting_formatter {
  public:
    github_formatter(const to_utf8& enc, plain_level plain)
        : converting_formatter(enc), plain_(plain) {}
    void message(output& out, const message_view& m) override {
        std::string_view text = well_formed(m.text, text_);
        std::string_view level = result_level(text, plain_);
        out.put(level == "error" ? "::error" : level == "warning" ? "::warning" : "::notice");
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

// The bytes a URI path may hold as they are: letters, digits and
// -._~/!$&'()*+,;=@ (the colon is escaped apart).
struct uri_bytes {
    bool is[256] = {};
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
        out.put(s.substr(run, i - run));
        out.put(code);
        run = i + 1;
    }
    out.put(s.substr(run));
}

} // namespace

std::unique_ptr<formatter> make_formatter(output_format format, const to_utf8& encoding,
                                          const form_options& options) {
    switch (format) {
    case output_format::jsonl:
        return std::make_unique<jsonl_formatter>(encoding);
    case output_format::sarif:
        return std::make_unique<sarif_formatter>(encoding, options);
    case output_format::github:
        return std::make_unique<github_formatter>(encoding, options.plain);
    case output_format::gitlab:
        return std::make_unique<gitlab_formatter>(encoding, options.plain);
    case output_format::text:
        break;
    }
    return std::make_unique<text_formatter>(options.color);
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
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
}

std::size_t severity_words(std::string_view text) {
    if (text.starts_with("fatal error"))
        return 11;
    if (text.starts_with("fatal") || text.starts_with("error"))
        return 5;
    return text.starts_with("warning") ? 7 : 0;
}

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
    if (!digit || !ended || n > 32)
        return {};
    return rest.substr(0, n);
}

std::string_view rule_id(std::string_view text) {
    std::string_view code = diagnostic_code(text);
    if (!code.empty())
        return code;
    std::string_view level = result_level(text);
    if (level == "error")
        return "diagpipe-error";
    return level == "warning" ? "diagpipe-warning" : "diagpipe-message";
}

void put_workflow_data(output& out, std::string_view s) {
    put_escaped(out, s, "");
}

void put_workflow_property(output& out, std::string_view s) {
    put_escaped(out, s, ":,");
}

} // namespace diagpipe::dump
