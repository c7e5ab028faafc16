// diagpipe-run's exit status from how the build ended, what was written,
// and the gate.
#pragma once

#include "dump/dump.h"
#include "platform/process.h"

namespace diagpipe::run {

// Whether the counts reach the gate's level.
bool gate_reached(dump::fail_level level, const dump::message_counts& counts);

// The build's status when it failed (128 + N when signal N killed it);
// else 1 when an output could not be written; else 3 when the gate was
// reached; else 0.
int final_status(const exit_info& build, bool output_failed, bool gate);

} // namespace diagpipe::run
