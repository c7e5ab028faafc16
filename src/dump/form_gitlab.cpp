// diagpipe-dump's GitLab form: a Code Quality report, one JSON array
// streamed an entry a message.

#include "dump/fingerprint.h"
#include "dump/form_makers.h"
#include "dump/json_text.h"
#include "dump/name_memo.h"

#include <string>

namespace diagpipe::dump {

namespace {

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

} // namespace

std::unique_ptr<formatter> make_gitlab_formatter(const to_utf8& encoding, plain_level plain) {
    return std::make_unique<gitlab_formatter>(encoding, plain);
}

} // namespace diagpipe::dump
