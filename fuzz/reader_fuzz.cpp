// Fuzzes the stream reader on arbitrary bytes: a defect is always reported
// cleanly inside the data, and a stream it accepts is exactly the one its
// records encode again.

#include "fuzz_check.h"
#include "reader/stream_reader.h"

#include <cstdint>
#include <string>

namespace {

using diagpipe::fuzz::require;
namespace reader = diagpipe::reader;

std::string encode(const reader::decoded_stream& decoded) {
    // An accepted stream must begin with these ten bytes, since the round trip compares whole byte
    // strings.
    std::string out("ZQ#PIP#OK\0", 10);
    for (const auto& r : decoded.records) {
        if (r.kind == reader::record_kind::file) {
            out += '\0';
        } else {
            out += '\x01';
            out += static_cast<char>(r.line & 0xFF);
            out += static_cast<char>(r.line >> 8);
            out += static_cast<char>(r.column & 0xFF);
            out += static_cast<char>(r.column >> 8);
        }
        out += r.text;
        out += '\0';
    }
    // The end mark; any byte after it would break the round trip.
    out += '\x7F';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = reader::decode_stream({data, size});
    if (decoded.defect) {
        // An offset equal to size is allowed: the defect may lie just past the last byte.
        require(decoded.defect->offset <= size, "a defect lies inside the data");
        require(!decoded.defect->what.empty(), "a defect says what is wrong");
        return 0;
    }
    for (const auto& r : decoded.records) {
        // The limits are DIAGPIPE_MAX_NAME and DIAGPIPE_MAX_TEXT.
        require(r.text.size() <= (r.kind == reader::record_kind::file ? 79U : 128U),
                "names and texts keep their limits");
        require(r.kind == reader::record_kind::file || r.line != 0, "no line 0");
    }
    // The reader accepts no second spelling of the same records.
    require(encode(decoded) == std::string(reinterpret_cast<const char*>(data), size),
            "an accepted stream is exactly what its records encode");
    return 0;
}
