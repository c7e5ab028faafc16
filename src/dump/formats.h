// The forms diagpipe-dump shows a message stream in: compiler-style text
// lines, JSON lines, a SARIF log and GitHub Actions workflow commands, each
// written as the records arrive.
#pragma once

#include "diagpipe/reader.h"
#include "dump/encoding.h"
#include "dump/output.h"

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::dump {

enum class output_format { text, jsonl, sarif, github };

class formatter {
  public:
    virtual ~formatter() = default;
    virtual void begin(output& /*out*/) {}
    // One message record; its file is the nearest file record's name, and
    // the empty name means that it has none.
    virtual void message(output& out, const diagpipe_record& r) = 0;
    // The stream has ended: soundly when failure is null, else failure says
    // in one line why the run failed (a broken stream, a failed read).
    virtual void finish(output& /*out*/, const std::string* /*failure*/) {}

  protected:
    formatter() = default;
    formatter(const formatter&) = default;
    formatter& operator=(const formatter&) = default;
};

// The encoding must outlive the formatter; version names the tool in SARIF.
std::unique_ptr<formatter> make_formatter(output_format format, const to_utf8& encoding,
                                          std::string_view version);

// A file name (UTF-8) as a SARIF artifact URI.  A drive letter (C:\ or C:/)
// and an absolute POSIX or UNC name give a file: URI; any other name a
// relative reference with its colons escaped, so that no reader takes its
// start for a scheme.  Backslashes become slashes, and bytes outside the URI
// set are %-escaped.
std::string artifact_uri(std::string_view utf8_name);
void append_artifact_uri(std::string& uri, std::string_view utf8_name);

// "error" when the text begins with "error" or "fatal", "warning" when it
// begins with that word, else empty.
std::string_view result_level(std::string_view text);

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
