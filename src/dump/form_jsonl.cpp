// diagpipe-dump's JSON Lines form: one JSON object a message.

#include "dump/baseline.h"
#include "dump/form_makers.h"
#include "dump/json_text.h"
#include "dump/name_memo.h"

#include <algorithm>

namespace diagpipe::dump {

namespace {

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
        put_state(out, m.state);
        out.put("}\n");
    }

    // A fixed message, as its baseline gave it: its name from its URI (a
    // name under the source root stays relative to it).  SARIF's stand-in
    // for a message without a file is no file here either.
    void absent(output& out, const absent_view& a) override {
        out.put('{');
        if (!a.uri.empty() && a.uri != no_file_name) {
            out.put("\"file\":");
            put_json_string(out, name_from_uri(a.uri));
            out.put(',');
        }
        out.put("\"line\":");
        out.put_number(a.line);
        out.put(",\"column\":");
        out.put_number(a.column);
        out.put(",\"message\":");
        put_json_string(out, a.text);
        put_state(out, baseline_state::absent);
        out.put("}\n");
    }

  private:
    static void put_state(output& out, baseline_state state) {
        if (state == baseline_state::none)
            return;
        out.put(",\"baseline\":\"");
        out.put(baseline_word(state));
        out.put("\"");
    }

    name_memo<std::string> members_;
};

} // namespace

std::unique_ptr<formatter> make_jsonl_formatter(const to_utf8& encoding) {
    return std::make_unique<jsonl_formatter>(encoding);
}

} // namespace diagpipe::dump
