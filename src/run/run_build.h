// diagpipe-run's work, apart from its command line: the build run through
// the build runner with its log passed on, every report written from the
// filter's stream, GitHub's annotations and summary, and the exit status.
#pragma once

#include "run/run_settings.h"

namespace diagpipe::run {

// Runs the build as settings say and returns the exit status.  Messages go
// to standard error, one line each, after the program's name.
int run_build(const run_settings& settings);

} // namespace diagpipe::run
