// What diagpipe-lsp asks of the system: a build and the filter run as one
// pipeline in a process group of their own, waiting on several
// descriptors at once, the clock, and where the server's own program is.
#pragma once

#include <string>
#include <vector>

namespace diagpipe {

// A running build: the command, its standard output and standard error
// both into the filter, the filter's stream into stream_fd.
struct build_pipeline {
    int group = -1; // the process group of both (the build's pid)
    int build_pid = -1;
    int filter_pid = -1;
    int stream_fd = -1; // the filter's output; -1 once closed
};

// Starts argv (run as it stands, found on PATH) in dir, piped into the
// filter program.  false with the reason in error when it cannot start;
// a command that does not exist starts, and ends with status 127.
bool start_build(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& filter, build_pipeline& p, std::string& error);

// Kills the whole process group (the build's own children too) and reaps
// what it started.
void cancel_build(build_pipeline& p);

// Reaps the build and the filter once the stream has ended; returns the
// build's exit status (128 + the signal for one killed by a signal).
int finish_build(build_pipeline& p);

// Waits up to timeout_ms (-1: without end) until one of fds can be read or
// has been closed; ready[i] says which.  Returns false on a failure other
// than an interruption.
bool wait_for_input(const std::vector<int>& fds, int timeout_ms, std::vector<bool>& ready);

// Milliseconds of a clock that only goes forward.
long long clock_ms();

// The folder of the running program, or empty when it cannot be told.
std::string program_folder();

// Whether path names a file that can be run.
bool is_program(const std::string& path);

// The lines of a file, without their line ends (LF or CR LF); false
// when it cannot be read or is larger than max_bytes.
bool read_line_texts(const std::string& path, std::size_t max_bytes,
                     std::vector<std::string>& lines);

// The system's shell, for a command given as one string.
std::vector<std::string> shell_command(const std::string& command);

} // namespace diagpipe
