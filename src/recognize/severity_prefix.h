// Diagnostics that begin with a severity between asterisks:
//   *Warning* FOO.ASM(30) Operand needs a size
//   **Fatal** Out of memory
#pragma once

#include "core/stream_buffers.h"
#include "recognize/parser_state.h"

namespace diagpipe {

// Returns 1 after writing one message record for the line, 0 when the line
// is not a diagnostic of this format.  The line is rewritten in place, also
// when it is rejected; a file record written for a line that is then
// rejected stays in the stream.
int parse_severity_prefix(parser_state& state, stream_buffers& out, char* line);

} // namespace diagpipe
