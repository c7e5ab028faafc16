// The exit status: the build's first, then diagpipe-run's own.

#include "run/exit_status.h"

#include "run/run_settings.h"

namespace diagpipe::run {

bool gate_reached(dump::fail_level level, const dump::message_counts& c) {
    return dump::gate_fails(level, c);
}

int final_status(const exit_info& build, bool output_failed, bool gate) {
    if (build.status != 0)
        return build.status;
    if (output_failed)
        return exit_failure;
    return gate ? exit_gate : 0;
}

} // namespace diagpipe::run
