// The forms diagpipe-dump shows a message stream in: compiler-style text
// lines, JSON lines, a SARIF log, GitHub Actions workflow commands, a GitLab
// Code Quality report and a JUnit XML report, each written as the records
// arrive (the JUnit report within a bounded hold).
#pragma once

#include "diagpipe/reader.h"
#include "dump/encoding.h"
#include "dump/output.h"

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::dump {

enum class output_format { text, jsonl, sarif, github, gitlab, junit };

// Where a message stands against a baseline: none when there is none.
enum class baseline_state { none, added, unchanged, absent };

// One message as the forms show it.
struct message_view {
    std::string_view file; // as shown (mapped, resolved); empty: the message has none
    bool file_under_root;  // the name is relative to the source root
    unsigned line;
    unsigned column;
    std::string_view text;
    std::size_t name_length; // the name's length in the stream, before mapping
    // Under a baseline, the message's fingerprint, which SARIF writes as
    // it is (empty: the form makes its own), and its state.
    std::string_view fingerprint = {};
    baseline_state state = baseline_state::none;
};

// A result of the baseline that the run no longer has, as its log gave it.
struct absent_view {
    std::string_view uri; // the artifact's URI; empty: none was given
    bool under_root;      // the URI is relative to the source root
    unsigned line;        // 0: none was given
    unsigned column;
    std::string_view text;        // UTF-8
    std::string_view fingerprint; // 16 hex digits
};

// The word that the forms write for a state: "new", "unchanged", "absent".
std::string_view baseline_word(baseline_state state);

// The level of a message whose text has no severity word, as the
// severity-prefix tools' lines come (the stream drops their word): SARIF's
// names.  SARIF's own default is a warning.
enum class plain_level { error, warning, note };

struct form_options {
    std::string version;  // names the tool in SARIF
    std::string root_uri; // the source root as a file: URI ending in '/'; empty: none
    bool color = false;   // the text form marks locations and severities
    plain_level plain = plain_level::warning;
    std::string baseline_name; // the baseline's file, as SARIF names it; empty: none
};

class formatter {
  public:
    virtual ~formatter() = default;
    virtual void begin(output& /*out*/) {}
    virtual void message(output& out, const message_view& m) = 0;
    // A result of the baseline that the run no longer has: the forms that
    // say what was fixed show it after the messages.
    virtual void absent(output& /*out*/, const absent_view& /*a*/) {}
    // The run's counts against its baseline, in one line, before finish.
    virtual void baseline_summary(output& /*out*/, std::string_view /*line*/) {}
    // The stream has ended: soundly when failure is null, else failure says
    // in one line why the run failed (a broken stream, a failed read).
    // notice, when not null, says in one line what was left out.
    virtual void finish(output& /*out*/, const std::string* /*failure*/,
                        const std::string* /*notice*/) {}

  protected:
    formatter() = default;
    formatter(const formatter&) = default;
    formatter& operator=(const formatter&) = default;
};

// The encoding must outlive the formatter.
std::unique_ptr<formatter> make_formatter(output_format format, const to_utf8& encoding,
                                          const form_options& options);

// What SARIF, GitLab and JUnit show for a message whose text is empty, and
// where they place a message that names no file (all want a text and a
// place).
inline constexpr std::string_view empty_text = "(no message text)";
inline constexpr std::string_view no_file_name = "diagpipe-no-file";

// A file name (UTF-8) as a SARIF artifact URI.  A drive letter (C:\ or C:/)
// and an absolute POSIX or UNC name give a file: URI; any other name a
// relative reference with its colons escaped, so that no reader takes its
// start for a scheme.  Backslashes become slashes, and bytes outside the URI
// set are %-escaped.
std::string artifact_uri(std::string_view utf8_name);
void append_artifact_uri(std::string& uri, std::string_view utf8_name);

// The value of a hex digit, either case; -1 for any other byte.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// How many bytes the severity words at the front of text take: "error",
// "warning", "fatal" or "fatal error"; 0 without one.
std::size_t severity_words(std::string_view text);

// "error" when the text begins with "error" or "fatal", "warning" when it
// begins with that word, else empty.  Inline, with the first byte looked at
// first, as every message takes it at least once.
inline std::string_view result_level(std::string_view text) {
    if (text.empty())
        return {};
    switch (text[0]) {
    case 'e':
        return text.starts_with("error") ? "error" : std::string_view{};
    case 'f':
        // A fatal error ends a failed build: an error, for every reader.
        return text.starts_with("fatal") ? "error" : std::string_view{};
    case 'w':
        return text.starts_with("warning") ? "warning" : std::string_view{};
    default:
        return {};
    }
}

// The level of a message as every form, the gate and the counts take it:
// its severity word's, else plain's; "error", "warning" or "note".
inline std::string_view result_level(std::string_view text, plain_level plain) {
    std::string_view level = result_level(text);
    if (!level.empty())
        return level;
    switch (plain) {
    case plain_level::error:
        return "error";
    case plain_level::note:
        return "note";
    case plain_level::warning:
        break;
    }
    return "warning";
}

// A plain level by its name: "error", "warning" or "note", and
// "information" for "note" (the name editors give that level); false for
// any other.
bool plain_level_named(std::string_view name, plain_level& level);

// Adds one to the count of a result level: an error, a warning, or neither
// (a note, or no level).
inline void count_level(std::string_view level, unsigned long long& errors,
                        unsigned long long& warnings, unsigned long long& others) {
    if (level == "error")
        ++errors;
    else if (level == "warning")
        ++warnings;
    else
        ++others;
}

// The diagnostic's own code: the word of letters and digits, holding a
// digit, that follows the severity word and a space ("error E100: x" and
// "fatal error E100: x" give "E100"); empty when there is none.
std::string_view diagnostic_code(std::string_view text);

// The SARIF rule of a message: its code, or diagpipe-error,
// diagpipe-warning or diagpipe-message by its severity word.
std::string_view rule_id(std::string_view text);

// GitHub workflow-command escapes: data escapes %, CR and LF; a property
// also : and ,.
void put_workflow_data(output& out, std::string_view s);
void put_workflow_property(output& out, std::string_view s);

} // namespace diagpipe::dump
