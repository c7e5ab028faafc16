// Code-page conversion to UTF-8 through the Win32 conversion functions.

#include "platform/code_page.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>
#include <windows.h>

namespace diagpipe {

namespace {

// Names that scripts written for iconv use, as Windows code-page numbers.
unsigned number_of(std::string name) {
    // Lowercases first, so that "Latin1" and "LATIN1" match the table the same way.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct alias {
        const char* name;
        unsigned number;
    };
    static const alias aliases[] = {
        {"latin1", 28591},      {"l1", 28591},      {"iso-8859-1", 28591}, {"iso8859-1", 28591},
        {"iso_8859-1", 28591},  {"latin-1", 28591}, {"latin2", 28592},     {"iso-8859-2", 28592},
        {"iso-8859-15", 28605}, {"latin9", 28605},  {"koi8-r", 20866},     {"shift_jis", 932},
        {"sjis", 932},          {"gbk", 936},       {"big5", 950},         {"euc-kr", 51949},
    };
    for (const alias& a : aliases) {
        if (name == a.name)
            return a.number;
    }
    // A prefix followed by digits alone is the number itself: "windows-1252" loses "windows-" and
    // yields 1252, and "cp437" yields 437. The size test asks for at least one digit, so a bare
    // "cp" yields 0.
    for (const char* prefix : {"cp", "ibm", "windows-", "ms"}) {
        std::string p(prefix);
        if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 &&
            std::all_of(name.begin() + static_cast<long>(p.size()), name.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; }))
            return static_cast<unsigned>(std::stoul(name.substr(p.size())));
    }
    return 0;
}

// Appends the UTF-8 form of n wide characters. The first call asks for the size, the tail of out
// is grown by that much, and the second call writes into it.
void append_utf8(const wchar_t* wide, int n, std::string& out) {
    // An n of 0 or less, as when the wide conversion failed and returned 0, appends nothing.
    if (n <= 0)
        return;
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    (void)WideCharToMultiByte(CP_UTF8, 0, wide, n, out.data() + at, size, nullptr, nullptr);
}

// Holds a code page number and whether each of its characters is one byte; both paths convert
// through wide characters.
class win32_converter final : public code_page_converter {
  public:
    win32_converter(unsigned number, bool single) : number_(number), single_(single) {}

    void to_utf8(std::string_view bytes, std::string& out) override {
        if (bytes.empty())
            return;
        if (single_) {
            // Byte by byte, so that an unmapped byte becomes U+FFFD rather
            // than whatever best fit Windows would pick.
            for (char c : bytes) {
                wchar_t w = 0;
                // Any result other than one wide character, failure included, appends U+FFFD
                // instead.
                if (MultiByteToWideChar(number_, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) == 1)
                    append_utf8(&w, 1, out);
                else
                    out += "\xEF\xBF\xBD";
            }
            return;
        }
        // The buffer holds two wide characters per input byte plus one. Capping n at INT_MAX / 2
        // (1073741823) keeps that size at 2147483647, within the int the call takes.
        int n = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX / 2));
        std::vector<wchar_t> wide(static_cast<std::size_t>(n) * 2 + 1);
        int got = MultiByteToWideChar(number_, 0, bytes.data(), n, wide.data(),
                                      static_cast<int>(wide.size()));
        append_utf8(wide.data(), got, out);
    }

    bool single_byte() override { return single_; }

  private:
    unsigned number_;
    bool single_;
};

} // namespace

// out_of_memory is never set here: every failure reads as an unknown code page.
std::unique_ptr<code_page_converter> open_code_page(unsigned number, const std::string& name,
                                                    bool& out_of_memory) {
    out_of_memory = false;
    if (number == 0)
        number = number_of(name);
    CPINFO info;
    if (number == 0 || GetCPInfo(number, &info) == 0)
        return nullptr;
    // A MaxCharSize of 1 picks the byte-by-byte path; for a double-byte page such as 932 it is 2.
    return std::make_unique<win32_converter>(number, info.MaxCharSize == 1);
}

} // namespace diagpipe
