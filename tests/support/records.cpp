// A readable form of a message stream for test comparisons.

#include "support/records.h"

#include "reader/stream_reader.h"

#include <cstdio>

namespace diagpipe::test {

namespace {

// Printable ASCII passes through unchanged. Every other byte becomes four characters in upper-case
// hex, so byte 0x0A shows as \x0A; the 8-byte buffer holds those four plus the NUL.
std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            (void)std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

// Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on
// "literal" + std::string.
std::string shown_record(const reader::record& r) {
    std::string out;
    // A file record shows only its name, while a message gets a line:column prefix, for example
    // "msg 12:5 text".
    if (r.kind == reader::record_kind::file) {
        out += "file ";
    } else {
        out += "msg ";
        out += std::to_string(r.line);
        out += ':';
        out += std::to_string(r.column);
        out += ' ';
    }
    out += shown(r.text);
    return out;
}

std::vector<std::string> records_of(const std::string& stream) {
    std::vector<std::string> out;
    auto d =
        reader::read_stream({reinterpret_cast<const unsigned char*>(stream.data()), stream.size()},
                            [&](const reader::record& r) { out.push_back(shown_record(r)); });
    // A defect is appended after the records already delivered, so it always comes last.
    if (d) {
        std::string defect = "!";
        defect += reader::describe(*d);
        out.push_back(defect);
    }
    return out;
}

} // namespace diagpipe::test
