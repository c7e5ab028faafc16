// diagpipe: turns a compiler's diagnostics on standard input into a binary
// message stream on standard output.  Arguments are ignored.

#include "core/driver.h"
#include "platform/native_platform.h"

#include <string>

int main() {
    diagpipe::native_platform io;
    // DIAGPIPE_SCAN forces a variant of the first pass (tests and benchmarks
    // compare them); by default the fastest this CPU runs is taken.
    diagpipe::scan_variant variant = diagpipe::best_scan_variant();
    const char* forced = io.environment("DIAGPIPE_SCAN");
    if (forced != nullptr && *forced != '\0' && !diagpipe::scan_by_name(forced, variant)) {
        std::string text = "diagpipe: DIAGPIPE_SCAN names no scan that runs here; these do: " +
                           diagpipe::available_scans() + "\n";
        io.write_error(text.c_str());
        return diagpipe::exit_bad_setting;
    }
    return diagpipe::run_filter(io, diagpipe::default_parser_order(), diagpipe::read_lines,
                                variant);
}
