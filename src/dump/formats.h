// The forms diagpipe-dump shows a message stream in: compiler-style text
// lines, JSON lines, and a SARIF log.
#pragma once

#include "dump/encoding.h"
#include "reader/stream_reader.h"

#include <memory>
#include <string>

namespace diagpipe::dump {

enum class output_format { text, jsonl, sarif };

// Appends the output for each message to out; the caller writes out away.
class formatter {
  public:
    virtual ~formatter() = default;
    // file is the name of the nearest file record before the message.
    virtual void message(std::string& out, const std::string& file, const reader::record& r) = 0;
    virtual void finish(std::string& /*out*/) {}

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
std::string result_level(const std::string& text);

} // namespace diagpipe::dump
