// diagpipe-run's command line: its options, the help text, and the
// command that follows them.
#pragma once

#include "run/run_settings.h"

#include <string>
#include <vector>

namespace diagpipe::run {

enum class parse_outcome { run, help, version, refused };

// Takes the arguments after the program's name.  refused comes with a
// one-line reason in message (without the program's name).
parse_outcome parse_command_line(const std::vector<std::string>& args, run_settings& settings,
                                 std::string& message);

extern const char* const usage_text;

} // namespace diagpipe::run
