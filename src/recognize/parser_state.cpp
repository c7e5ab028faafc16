// The file the stream currently speaks of, shared by both parsers.

#include "recognize/parser_state.h"

#include "core/message_stream.h"

#include <cstring>

namespace diagpipe {

void change_file(parser_state& state, stream_buffers& out, file_name name) {
    std::memcpy(state.current_file, name.begin, name.length);
    state.current_file[name.length] = '\0';
    state.current_file_length = name.length;
    write_file_record(out, state.current_file, name.length);
}

} // namespace diagpipe
