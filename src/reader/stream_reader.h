// A C++ view of the stream reader for the tests and the fuzz targets: a
// whole stream in memory, decoded into records and its first defect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace diagpipe::reader {

inline constexpr std::size_t max_name_bytes = 79;
inline constexpr std::size_t max_text_bytes = 128;

enum class record_kind { file, message };

struct record {
    record_kind kind;
    std::uint64_t offset; // where the record's tag stands
    std::string text;     // the file name, or the message text; bytes as found
    std::uint16_t line;   // messages only
    std::uint16_t column; // messages only
};

struct stream_defect {
    std::uint64_t offset; // where the defect was found
    bool cut_short;       // the data ends before the end mark
    std::string what;     // one line: what was found against what was expected
};

// Calls on_record for every record in order, up to the end mark or the first
// defect, and returns the defect, if any.
std::optional<stream_defect> read_stream(std::span<const unsigned char> data,
                                         const std::function<void(const record&)>& on_record);

struct decoded_stream {
    std::vector<record> records;
    std::optional<stream_defect> defect;
};

decoded_stream decode_stream(std::span<const unsigned char> data);

// "offset N: what", for messages.
std::string describe(const stream_defect& d);

} // namespace diagpipe::reader
