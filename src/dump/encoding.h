// Converts the 8-bit names and texts of a message stream, in whatever code
// page the compiler printed, to UTF-8 for JSON and SARIF output.
#pragma once

#include "platform/code_page.h"

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::dump {

class to_utf8 {
  public:
    // "utf-8" (the default) keeps the bytes and leaves invalid sequences to
    // the JSON writer, which replaces them with U+FFFD.  "ascii" maps the
    // bytes from 0x80 up to U+FFFD.  A number is a code page by its number
    // (437); any other name is one the system knows ("latin1", "cp437",
    // "cp850", ...).  Returns nullptr and sets error for an unknown name.
    static std::unique_ptr<to_utf8> open(const std::string& name, std::string& error);

    // Appends the UTF-8 form of bytes to out; a byte that the code page
    // cannot map becomes U+FFFD.
    void convert(std::string_view bytes, std::string& out) const;
    std::string convert(std::string_view bytes) const;

    // Whether the bytes are passed on as they are.
    bool keeps_bytes() const { return keeps_bytes_; }

  private:
    to_utf8() = default;
    void fill_table(code_page_converter* from);

    bool keeps_bytes_ = false;
    // A single-byte code page converts through a table of each byte's
    // UTF-8 form; any other through the system's converter.
    bool by_table_ = false;
    unsigned char length_[256] = {};
    char table_[256][4] = {};
    std::unique_ptr<code_page_converter> converter_;
};

} // namespace diagpipe::dump
