// A readable form of a message stream for test comparisons.

#include "support/records.h"

#include "reader/stream_reader.h"

#include <cstdio>

namespace diagpipe::test {

namespace {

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

std::vector<std::string> records_of(const std::string& stream) {
    std::vector<std::string> out;
    auto d =
        reader::read_stream({reinterpret_cast<const unsigned char*>(stream.data()), stream.size()},
                            [&](const reader::record& r) {
                                if (r.kind == reader::record_kind::file)
                                    out.push_back("file " + shown(r.text));
                                else
                                    out.push_back("msg " + std::to_string(r.line) + ":" +
                                                  std::to_string(r.column) + " " + shown(r.text));
                            });
    if (d)
        out.push_back("!" + reader::describe(*d));
    return out;
}

} // namespace diagpipe::test
