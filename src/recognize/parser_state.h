// State that the two diagnostic parsers share for one run, and the shape of
// a parser.
#pragma once

#include "core/stream_buffers.h"

#include <cstdint>

namespace diagpipe {

inline constexpr int max_name_length = 79; // longer names are cut to this

struct parser_state {
    // The name in the last file record written, or empty before the first.
    char current_file[max_name_length + 1] = {};
    // Set once the severity-prefix parser has written any file record.
    std::uint16_t file_record_written = 0;
};

// A parser takes one NUL-terminated line, which it may rewrite in place, and
// returns 1 when it accepted it (having written one message record) or 0.
using parser = int (*)(parser_state& state, stream_buffers& out, char* line);

} // namespace diagpipe
