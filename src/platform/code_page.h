// The system's code-page conversion to UTF-8: iconv on POSIX systems, the
// Win32 conversion functions on Windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe {

class code_page_converter {
  public:
    virtual ~code_page_converter() = default;

    // Appends the UTF-8 form of bytes to out.  A byte or sequence that the
    // code page does not map becomes U+FFFD.
    virtual void to_utf8(std::string_view bytes, std::string& out) = 0;

    // Whether every byte is one character by itself, so that a byte's
    // conversion never depends on its neighbours.
    virtual bool single_byte() = 0;

  protected:
    code_page_converter() = default;
    code_page_converter(const code_page_converter&) = default;
    code_page_converter& operator=(const code_page_converter&) = default;
};

// A converter from the code page with this number (437, 850, 1252, ...) or,
// when number is 0, this name as the system spells it.  nullptr when the
// system does not know it, or when out_of_memory is set: there was no
// memory to open it with.
std::unique_ptr<code_page_converter> open_code_page(unsigned number, const std::string& name,
                                                    bool& out_of_memory);

} // namespace diagpipe
