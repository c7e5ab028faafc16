// Outputs that name one file under two spellings ("a" and "./a", or a
// folder reached through a link), which would overwrite each other.
#pragma once

#include "platform/file_tree.h"
#include "run/run_settings.h"

#include <string>

namespace diagpipe::run {

// "'./a' and 'a' name one file" when two of the run's outputs (reports,
// log, stream, next baseline) are one file; empty when none are.  A name
// whose folder does not exist is taken as it is spelled.
std::string outputs_named_twice(const run_settings& s, file_tree& tree);

} // namespace diagpipe::run
