// Values from the command line and names of files as diagpipe-dump's
// messages quote them: one line whatever they hold.
#pragma once

#include <string>
#include <string_view>

namespace diagpipe::dump {

// value with its control bytes (below 0x20, and 0x7F) written as \n, \r,
// \t or \xHH, so that a message quoting it stays on one line and shows
// what was given.  Every other byte is kept.
std::string echoed(std::string_view value);

} // namespace diagpipe::dump
