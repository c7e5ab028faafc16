// Converts the 8-bit names and texts of a message stream, in whatever code
// page the compiler printed, to UTF-8 for JSON and SARIF output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::dump {

class to_utf8 {
  public:
    // "utf-8" (the default) keeps the bytes and leaves invalid sequences to
    // the JSON writer, which replaces them with U+FFFD; any other name is a
    // code page that iconv knows ("latin1", "cp437", "cp850", ...).  Returns
    // nullptr and sets error for a name iconv does not know.
    static std::unique_ptr<to_utf8> open(const std::string& name, std::string& error);

    ~to_utf8();
    to_utf8(const to_utf8&) = delete;
    to_utf8& operator=(const to_utf8&) = delete;

    // A byte that the code page cannot map becomes U+FFFD.
    std::string convert(std::string_view bytes) const;

  private:
    explicit to_utf8(void* cd) : cd_(cd) {}
    void* cd_; // iconv descriptor, or nullptr for UTF-8 input
};

} // namespace diagpipe::dump
