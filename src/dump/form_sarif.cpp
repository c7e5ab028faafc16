// diagpipe-dump's SARIF form: one SARIF 2.1.0 log, written as the results
// arrive, with the rules and the run's outcome at its end.

#include "dump/fingerprint.h"
#include "dump/form_makers.h"
#include "dump/json_text.h"
#include "dump/name_memo.h"
#include "dump/rule_choice.h"

#include <string>
#include <vector>

namespace diagpipe::dump {

namespace {

// The log's head, then each result as its message arrives, then the tail;
// objects are indented by two spaces a level, as SARIF viewers show them.
// The rules that the results name are known only at the end, so the tool,
// which lists them, follows the results.
class sarif_formatter final : public converting_formatter {
  public:
    sarif_formatter(const to_utf8& enc, const form_options& options)
        : converting_formatter(enc), version_(options.version), root_uri_(options.root_uri),
          baseline_name_(options.baseline_name), plain_(options.plain) {}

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
        open_result(out, rule);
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
        // Under a baseline, the fingerprint that was matched is the one
        // written, so that the log serves as the next baseline.
        out.put(m.fingerprint.empty()
                    ? fingerprints_.next(rule, m.file, fingerprinted_text(m.text, m.name_length))
                    : m.fingerprint);
        out.put("\"\n"
                "          }");
        put_baseline_state(out, m.state);
        out.put("\n"
                "        }");
    }

    // A fixed result: the rule passes where it failed before, so the
    // result is of kind pass and level none (which SARIF requires of a
    // result that is not a failure), with its text and place as the
    // baseline gave them.
    void absent(output& out, const absent_view& a) override {
        std::string_view text = a.text.empty() ? empty_text : a.text;
        open_result(out, note_rule(text));
        out.put("\",\n"
                "          \"kind\": \"pass\",\n"
                "          \"level\": \"none\",\n"
                "          \"message\": {\n"
                "            \"text\": ");
        std::string scratch;
        put_json_string(out, well_formed(text, scratch));
        out.put("\n"
                "          },\n"
                "          \"locations\": [\n"
                "            {\n"
                "              \"physicalLocation\": {\n"
                "                \"artifactLocation\": {\n"
                "                  \"uri\": ");
        put_json_string(out, well_formed(a.uri.empty() ? no_file_name : a.uri, scratch));
        if (a.under_root)
            out.put(",\n"
                    "                  \"uriBaseId\": \"SRCROOT\"");
        out.put("\n"
                "                },\n"
                "                \"region\": {\n"
                "                  \"startLine\": ");
        out.put_number(a.line == 0 ? 1 : a.line);
        close_location(out, a.column == 0 ? 1 : a.column);
        out.put(",\n"
                "          \"partialFingerprints\": {\n"
                "            \"diagpipe/v1\": \"");
        out.put(a.fingerprint);
        out.put("\"\n"
                "          }");
        put_baseline_state(out, baseline_state::absent);
        out.put("\n"
                "        }");
    }

    // The baseline is named in the run's properties: SARIF's baselineGuid
    // needs the baseline run's GUID, which a log diagpipe wrote lacks.
    void baseline_summary(output& /*out*/, std::string_view line) override {
        baseline_line_.assign(line);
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
        if (!baseline_line_.empty()) {
            out.put("      \"properties\": {\n"
                    "        \"baseline\": {\n"
                    "          \"file\": ");
            std::string scratch;
            put_json_string(out, well_formed(baseline_name_, scratch));
            out.put(",\n"
                    "          \"counts\": ");
            put_json_string(out, baseline_line_);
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
        bool added = false;
        std::string_view id = choice_.choose(text, &added);
        if (!added)
            return id;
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
        return id;
    }

    static void put_baseline_state(output& out, baseline_state state) {
        if (state == baseline_state::none)
            return;
        out.put(",\n"
                "          \"baselineState\": \"");
        out.put(baseline_word(state));
        out.put("\"");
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
        close_location(out, m.column);
    }

    // A location's column, and the end of the location list.
    static void close_location(output& out, unsigned column) {
        out.put(",\n"
                "                  \"startColumn\": ");
        out.put_number(column);
        out.put("\n"
                "                }\n"
                "              }\n"
                "            }\n"
                "          ]");
    }

    // A result's start, up to its rule's closing quote.
    void open_result(output& out, std::string_view rule) {
        out.put(first_result_ ? "\n" : ",\n");
        first_result_ = false;
        // A rule is letters, digits and '-': its JSON string needs no escape.
        out.put("        {\n"
                "          \"ruleId\": \"");
        out.put(rule);
    }

    std::string version_;
    std::string root_uri_;
    std::string baseline_name_;
    plain_level plain_;
    bool first_result_ = true;
    name_memo<location_head> heads_; // by file
    fingerprints fingerprints_;
    std::string baseline_line_; // what the run says of its baseline; empty: none
    std::vector<rule> rules_;   // in order of first use
    rule_choice choice_;
};

} // namespace

std::unique_ptr<formatter> make_sarif_formatter(const to_utf8& encoding,
                                                const form_options& options) {
    return std::make_unique<sarif_formatter>(encoding, options);
}

} // namespace diagpipe::dump
