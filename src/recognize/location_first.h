// Diagnostics that begin with the location, the severity behind a colon:
//   main.asm(12) : error E100: undefined symbol
//   main.asm(30): Warning W200: extra characters at end
//   main.asm(1) : fatal error A1000: cannot open file : x.inc
#pragma once

#include "core/stream_buffers.h"
#include "recognize/parser_state.h"

namespace diagpipe {

// Returns 1 after writing one message record (and a file record first when
// the file changed), 0 when the line is not a warning, an error or a fatal
// error of this format; a rejected line writes nothing and leaves current_file as it was.
int parse_location_first(parser_state& state, stream_buffers& out, char* line);

} // namespace diagpipe
