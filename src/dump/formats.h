// The forms diagpipe-dump shows a message stream in: compiler-style text
// lines, JSON lines, and a SARIF log, each written as the records arrive.
#pragma once

#include "diagpipe/reader.h"
#include "dump/encoding.h"
#include "dump/output.h"

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::dump {

enum class output_format { text, jsonl, sarif };

class formatter {
  public:
    virtual ~formatter() = default;
    virtual void begin(output& /*out*/) {}
    // One message record; its file is the nearest file record's name.
    virtual void message(output& out, const diagpipe_record& r) = 0;
    // The stream has ended, sound, or broken by defect.
    virtual void finish(output& /*out*/, const diagpipe_defect* /*defect*/) {}

  protected:
    formatter() = default;
    formatter(const formatter&) = default;
    formatter& operator=(const formatter&) = default;
};

// The encoding must outlive the formatter.
std::unique_ptr<formatter> make_formatter(output_format format, const to_utf8& encoding);

// A file name as a SARIF artifact URI: backslashes become slashes, a drive
// letter makes it a file URI, and bytes outside the URI set are %-escaped.
std::string artifact_uri(const std::string& utf8_name);

// "error" or "warning" when the text begins with that word, else empty.
std::string_view result_level(std::string_view text);

} // namespace diagpipe::dump
