// diagpipe-dump's JUnit form: a JUnit XML report, as CI services show test
// results, with a test suite per run of one file's messages and a test case
// per message, errors and warnings failing.

#include "dump/form_makers.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace diagpipe::dump {

namespace {

// U+FFFD, which stands for what XML 1.0 cannot hold.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Appends well-formed UTF-8 s to out as XML character data, or as an
// attribute's value when in_attribute.  Markup characters become entities;
// in a value, tabs and line ends become character references too, since a
// reader would otherwise turn them into spaces.  A CR becomes one in text
// as well, which a reader would otherwise take for a LF.  The control
// characters that XML 1.0 forbids, U+FFFE and U+FFFF cannot be written at
// all, not even as references: each becomes U+FFFD.
void append_xml(std::string& out, std::string_view s, bool in_attribute) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        std::string_view code;
        std::size_t length = 1;
        if (c == '&')
            code = "&amp;";
        else if (c == '<')
            code = "&lt;";
        else if (c == '>')
            code = "&gt;";
        else if (c == '"' && in_attribute)
            code = "&quot;";
        else if (c == '\r')
            code = "&#13;";
        else if (c == '\n' && in_attribute)
            code = "&#10;";
        else if (c == '\t' && in_attribute)
            code = "&#9;";
        else if (c < 0x20 && c != '\n' && c != '\t')
            code = replacement;
        else if (c == 0xEF &&
                 (s.substr(i + 1, 2) == "\xBF\xBE" || s.substr(i + 1, 2) == "\xBF\xBF")) {
            code = replacement;
            length = 3;
        } else
            continue;
        out.append(s.substr(run, i - run));
        out.append(code);
        run = i + length;
        i += length - 1;
    }
    out.append(s.substr(run));
}

// Results of a suite or of the whole report.
struct result_counts {
    unsigned long long tests = 0;
    unsigned long long failures = 0;
    unsigned long long errors = 0;
    unsigned long long skipped = 0;
    void add(const result_counts& c) {
        tests += c.tests;
        failures += c.failures;
        errors += c.errors;
        skipped += c.skipped;
    }
};

void append_count(std::string& out, std::string_view name, unsigned long long n) {
    out += ' ';
    out += name;
    out += "=\"";
    out += std::to_string(n);
    out += '"';
}

// A suite's start tag needs its counts, and the report's root its totals,
// before what they count; the output cannot be gone back over (it may be a
// pipe).  So a suite is a run of one file's messages, held until the run
// ends, and finished suites are held until the report ends, when the root
// is written with its totals ahead of them.  Both are bounded: a run whose
// test cases pass max_suite_bytes ends there, and the next message opens
// another suite of the same file; once the finished suites pass
// max_held_bytes, the root is written without totals (they are optional,
// and readers add up the suites) and each suite goes out as it ends.
// Memory stays fixed, every count that is written is exact, and a report of
// a few thousand messages, most builds', has every count.
class junit_formatter final : public converting_formatter {
  public:
    junit_formatter(const to_utf8& enc, plain_level plain)
        : converting_formatter(enc), plain_(plain) {}

    void begin(output& out) override { out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"); }

    void message(output& out, const message_view& m) override {
        // A suite is open once it has a test case.
        if (suite_.tests == 0 || m.file != suite_file_ || cases_.size() >= max_suite_bytes) {
            end_suite(out);
            suite_file_.assign(m.file);
            suite_name_.clear();
            append_xml(suite_name_, m.file.empty() ? no_file_name : well_formed(m.file, file_),
                       true);
        }
        std::string_view text = well_formed(m.text, text_);
        std::string_view level = result_level(text, plain_);
        // The place as the text form shows it, the file's name already
        // escaped.
        std::string place = suite_name_;
        place += ':';
        place += std::to_string(m.line);
        place += ':';
        place += std::to_string(m.column);
        if (text.empty())
            text = empty_text;

        cases_ += "    <testcase name=\"";
        cases_ += place;
        cases_ += ": ";
        cases_ += rule_id(text);
        cases_ += "\" classname=\"";
        cases_ += suite_name_;
        ++suite_.tests;
        bool fails = level != "note";
        if (fails) {
            ++suite_.failures;
            cases_ += "\">\n      <failure type=\"";
            cases_ += level;
            cases_ += "\" message=\"";
            append_xml(cases_, text, true);
            cases_ += "\">";
        } else {
            // A note passes; what it says is kept as the test's output.
            cases_ += "\">\n      <system-out>";
        }
        cases_ += level;
        cases_ += " at ";
        cases_ += place;
        cases_ += ": ";
        append_xml(cases_, text, false);
        cases_ += fails ? "</failure>\n" : "</system-out>\n";
        cases_ += "    </testcase>\n";
    }

    void finish(output& out, const std::string* failure, const std::string* notice) override {
        end_suite(out);
        // The run's own suite: a broken stream fails it, results left out
        // are skipped, and a build that reported nothing passes one test,
        // so that a clean build shows as passed rather than as no tests.
        bool reported = total_.tests != 0;
        if (failure != nullptr || notice != nullptr || !reported) {
            suite_name_ = "diagpipe";
            std::string scratch;
            if (failure != nullptr) {
                ++suite_.tests;
                ++suite_.errors;
                cases_ += "    <testcase name=\"the message stream\" classname=\"diagpipe\">\n"
                          "      <error type=\"stream\" message=\"";
                std::string_view what = well_formed(*failure, scratch);
                append_xml(cases_, what, true);
                cases_ += "\">";
                append_xml(cases_, what, false);
                cases_ += "</error>\n"
                          "    </testcase>\n";
            } else if (!reported) {
                ++suite_.tests;
                cases_ += "    <testcase name=\"no messages\" classname=\"diagpipe\"/>\n";
            }
            if (notice != nullptr) {
                ++suite_.tests;
                ++suite_.skipped;
                cases_ += "    <testcase name=\"results left out\" classname=\"diagpipe\">\n"
                          "      <skipped>";
                append_xml(cases_, well_formed(*notice, scratch), false);
                cases_ += "</skipped>\n"
                          "    </testcase>\n";
            }
            end_suite(out);
        }
        if (!root_written_)
            put_root(out, true);
        out.put("</testsuites>\n");
    }

  private:
    // What a suite's test cases may hold before it ends, and what the
    // finished suites may hold before the root goes out without totals.
    static constexpr std::size_t max_suite_bytes = std::size_t{256} << 10;
    static constexpr std::size_t max_held_bytes = std::size_t{1} << 20;

    void end_suite(output& out) {
        if (suite_.tests == 0)
            return;
        std::string head = "  <testsuite name=\"";
        head += suite_name_;
        head += '"';
        append_count(head, "tests", suite_.tests);
        append_count(head, "failures", suite_.failures);
        append_count(head, "errors", suite_.errors);
        append_count(head, "skipped", suite_.skipped);
        head += ">\n";
        total_.add(suite_);
        if (root_written_) {
            out.put(head);
            out.put(cases_);
            out.put("  </testsuite>\n");
        } else {
            held_ += head;
            held_ += cases_;
            held_ += "  </testsuite>\n";
            if (held_.size() > max_held_bytes)
                put_root(out, false);
        }
        cases_.clear();
        suite_ = {};
    }

    // The root, with the totals when they are known, then the suites held.
    void put_root(output& out, bool totals) {
        std::string root = "<testsuites name=\"diagpipe\"";
        if (totals) {
            // The schema's root takes no count of skipped tests; its suites
            // do.
            append_count(root, "tests", total_.tests);
            append_count(root, "failures", total_.failures);
            append_count(root, "errors", total_.errors);
        }
        root += ">\n";
        out.put(root);
        out.put(held_);
        // Nothing is held from here on: its room goes back.
        std::string().swap(held_);
        root_written_ = true;
    }

    plain_level plain_;
    bool root_written_ = false;
    std::string suite_file_; // the open suite's file, as the stream has it
    std::string suite_name_; // the same, escaped for XML
    std::string cases_;      // the open suite's test cases
    std::string held_;       // finished suites, until the root is written
    result_counts suite_;
    result_counts total_;
};

} // namespace

std::unique_ptr<formatter> make_junit_formatter(const to_utf8& encoding, plain_level plain) {
    return std::make_unique<junit_formatter>(encoding, plain);
}

} // namespace diagpipe::dump
