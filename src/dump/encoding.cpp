// Code-page conversion to UTF-8: names, a table for single-byte code pages,
// and the system's converter for the rest.

#include "dump/encoding.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace diagpipe::dump {

namespace {

// Names match whatever their case: "UTF-8" and "Utf8" both reach the utf-8 branch.
std::string lowered(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Empty is not a number; five digits at most keep std::stoul's result within unsigned.
bool all_digits(const std::string& s) {
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

std::unique_ptr<to_utf8> to_utf8::open(const std::string& name, std::string& error) {
    std::unique_ptr<to_utf8> enc(new to_utf8());
    std::string key = lowered(name);
    if (key == "utf-8" || key == "utf8") {
        enc->keeps_bytes_ = true;
        return enc;
    }
    if (key == "ascii" || key == "us-ascii") {
        enc->fill_table(nullptr);
        return enc;
    }
    // "437" gives 437; a name that is not all digits gives 0 and is looked up by name.
    unsigned number = all_digits(key) ? static_cast<unsigned>(std::stoul(key)) : 0;
    bool out_of_memory = false;
    // An all-digit name worth 0, such as "0", opens no converter and is reported as an unknown
    // encoding.
    auto converter =
        number != 0 || !all_digits(key) ? open_code_page(number, name, out_of_memory) : nullptr;
    if (!converter) {
        // A failure that open_code_page flagged as out of memory is reported as such, not as an
        // unknown name.
        error = out_of_memory ? "out of memory" : "unknown encoding '" + name + "'";
        return nullptr;
    }
    // A single-byte page is turned into the table once; the converter is then not kept.
    if (converter->single_byte())
        enc->fill_table(converter.get());
    else
        enc->converter_ = std::move(converter);
    return enc;
}

// With no converter, the table is ASCII's.
void to_utf8::fill_table(code_page_converter* from) {
    by_table_ = true;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        std::string utf8;
        // Byte 0 stays NUL rather than going through the converter.
        if (from != nullptr && b != 0)
            from->to_utf8({&c, 1}, utf8);
        else if (b < 0x80)
            utf8.assign(1, c);
        else
            utf8 = "\xEF\xBF\xBD";
        // An empty mapping, or one longer than a table entry's four bytes, becomes U+FFFD (three
        // bytes, EF BF BD).
        if (utf8.empty() || utf8.size() > sizeof table_[b])
            utf8 = "\xEF\xBF\xBD";
        std::memcpy(table_[b], utf8.data(), utf8.size());
        length_[b] = static_cast<unsigned char>(utf8.size());
    }
}

// open leaves one of three modes: kept bytes, a table lookup per byte, or the converter.
void to_utf8::convert(std::string_view bytes, std::string& out) const {
    if (keeps_bytes_) {
        out.append(bytes);
    } else if (by_table_) {
        for (unsigned char c : bytes)
            out.append(table_[c], length_[c]);
    } else {
        converter_->to_utf8(bytes, out);
    }
}

std::string to_utf8::convert(std::string_view bytes) const {
    std::string out;
    convert(bytes, out);
    return out;
}

} // namespace diagpipe::dump
