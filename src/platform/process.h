// What diagpipe-lsp asks of the system: a build and the filter run as one
// pipeline in a process group of their own, waiting on several
// descriptors at once, the clock, and where the server's own program is.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace diagpipe {

// A running build: the command, its standard output and standard error
// both into the filter, the filter's stream into stream_fd.
struct build_pipeline {
#ifdef _WIN32
    void* job = nullptr; // both, and whatever the build starts
    void* build = nullptr;
    void* filter = nullptr;
#else
    int group = -1; // the process group of both (the build's pid)
    int build_pid = -1;
    int filter_pid = -1;
#endif
    int stream_fd = -1; // the filter's output; -1 once closed
};

// Starts argv (run as it stands, found on PATH) in dir, piped into the
// filter program.  false with the reason in error when it cannot start.
// On POSIX systems a command that does not exist starts, and ends with
// status 127; Windows refuses to start it.
bool start_build(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& filter, build_pipeline& p, std::string& error);

#ifdef _WIN32
// The command line that starts argv: each word quoted, where it needs it,
// so that the C runtime takes the line apart into the same words again.
// cmd.exe /d /s /c COMMAND is kept as cmd reads it: COMMAND as it stands.
std::wstring command_line(const std::vector<std::string>& argv);
#endif

// Kills the whole process group (on Windows, the job: the build's own
// children too) and reaps what it started.
void cancel_build(build_pipeline& p);

// Once the stream has ended: closes it and reaps the filter.
void end_stream(build_pipeline& p);

// Whether the build has ended, without waiting (a build may close its
// output and go on).  Once it has: status is its exit status (128 + the
// signal for one killed by a signal), whatever it left running is killed,
// and p is cleared.
bool build_ended(build_pipeline& p, int& status);

// Waits up to timeout_ms (-1: without end) until one of fds can be read or
// has been closed; ready[i] says which.  Returns false on a failure other
// than an interruption.  standard_input stands for the client, read with
// read_client.
bool wait_for_input(const std::vector<int>& fds, int timeout_ms, std::vector<bool>& ready);

// Reads what the client has sent; blocks only when wait_for_input has not
// said that standard input is ready.
io_result read_client(unsigned char* buf, std::size_t n);

// Milliseconds of a clock that only goes forward.
long long clock_ms();

// The program called name (".exe" added on Windows) in the running
// program's folder, or empty when there is none.
std::string program_beside(const std::string& name);

// The lines of a file, without their line ends (LF or CR LF); false
// when it cannot be read or is larger than max_bytes.
bool read_line_texts(const std::string& path, std::size_t max_bytes,
                     std::vector<std::string>& lines);

// The system's shell, for a command given as one string: sh -c on POSIX
// systems, cmd /c on Windows (the string handed to it as it stands).
std::vector<std::string> shell_command(const std::string& command);

} // namespace diagpipe
