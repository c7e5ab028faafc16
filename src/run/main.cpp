// diagpipe-run: runs a build with its log passed through, puts its output
// through diagpipe, and writes every report from the stream in one pass,
// ending with the build's status.

#include "platform/file_tree.h"
#include "platform/host_io.h"
#include "platform/process.h"
#include "run/command_line.h"
#include "run/output_names.h"
#include "run/run_build.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace diagpipe;

// Writes text to standard output; a failed write is a failed run.
int say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        io_result wr =
            write_some(standard_output, reinterpret_cast<const unsigned char*>(text.data()) + done,
                       text.size() - done);
        if (wr.status != io_status::ok || wr.count == 0) {
            (void)std::fprintf(stderr, "diagpipe-run: standard output: %s\n",
                               error_text(wr.error != 0 ? wr.error : EIO).c_str());
            return run::exit_failure;
        }
        done += wr.count;
    }
    return 0;
}

[[noreturn]] void out_of_memory() {
    static const char message[] = "diagpipe-run: out of memory\n";
    (void)write_some(standard_error, reinterpret_cast<const unsigned char*>(message),
                     sizeof message - 1);
    std::_Exit(run::exit_failure);
}

} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    set_binary_output();
    // A reader of the log that goes away shows as a failed write, and the
    // build goes on; the filter's input, too, is written without SIGPIPE.
    ignore_broken_pipe_signal();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    run::run_settings settings;
    std::string message;
    switch (run::parse_command_line(args, settings, message)) {
    case run::parse_outcome::help:
        return say(run::usage_text);
    case run::parse_outcome::version:
        return say("diagpipe-run " DIAGPIPE_VERSION "\n");
    case run::parse_outcome::refused:
        (void)std::fprintf(stderr, "diagpipe-run: %s\n", message.c_str());
        return run::exit_failure;
    case run::parse_outcome::run:
        break;
    }
    if (std::string twice = run::outputs_named_twice(settings, *system_file_tree());
        !twice.empty()) {
        (void)std::fprintf(stderr, "diagpipe-run: %s (see --help)\n", twice.c_str());
        return run::exit_failure;
    }
    // The filter beside this program, as installed; else the one on PATH.
    std::string beside = program_beside("diagpipe");
    settings.filter = {beside.empty() ? std::string("diagpipe") : beside};
    return run::run_build(settings);
}
