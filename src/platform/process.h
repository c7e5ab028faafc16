// What the build runner and diagpipe-lsp ask of the system: a build in a
// process group (a job) of its own, a filter with both ends as pipes,
// writes that never wait, waiting on several descriptors at once, the
// clock, and where the running program is.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace diagpipe {

// How a child process ended.
struct exit_info {
    int status = 0; // its exit status; 128 + the signal for one killed by a signal
    int signal = 0; // the signal that killed it; 0 when it exited
};

// A build run on its own: its standard output and standard error both into
// one pipe, output_fd, its standard input empty.  On POSIX systems a keeper
// process leads the build's process group, starts the build in it and
// passes its exit status or signal on; on Linux the keeper kills the group
// should the process that started it die, however it dies.  On Windows the
// build runs in a job that is killed when its last handle closes.
struct build_process {
#ifdef _WIN32
    void* job = nullptr;
    void* process = nullptr;
#else
    int group = -1;  // the keeper's pid, which leads the group
    int keeper = -1; // the keeper to reap; -1 once reaped
#endif
    int output_fd = -1; // -1 once closed
};

// Starts argv (found on PATH) in dir.  false with the reason in error when
// it cannot start: a program that cannot be run says "cannot run NAME: "
// and the system's reason.  On POSIX systems the first start also makes
// SIGTERM, SIGHUP and SIGINT, where they are not handled or ignored
// already, kill every running build's group before they end the process.
// Start builds from one thread, the one that lives as long as they do:
// Linux ties the keeper's watch to the thread that started it.
bool spawn_build(const std::vector<std::string>& argv, const std::string& dir, build_process& b,
                 std::string& error);

// From now on, SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl-C, Ctrl-Break
// and the console closing) no longer end this process: each is passed to
// every running build's process group (on Windows, the build's job is
// ended), and noted.  Signals ignored at the start (nohup) stay ignored.
// Call it before the first spawn_build.
void pass_ending_signals_to_builds();

// The last signal passed on that way; 0 when none came.
int ending_signal_received();

// Whether the build has ended, without waiting; once it has, how.
bool build_exited(build_process& b, exit_info& how);

// Kills the build's process group (job) and reaps what it started; whatever
// a build that ended left running goes too.  b is cleared.
void end_build_group(build_process& b);

// A filter: a program whose standard input and output are both pipes,
// input_fd written with write_nowait, output_fd read.  Its standard error
// is this process's.
struct filter_process {
#ifdef _WIN32
    void* process = nullptr;
#else
    int pid = -1;
#endif
    int input_fd = -1;  // -1 once closed
    int output_fd = -1; // -1 once closed
};

// Starts argv (found on PATH).  false with "cannot run NAME: " and the
// system's reason in error when it cannot start.
bool spawn_filter(const std::vector<std::string>& argv, filter_process& f, std::string& error);

// Whether the filter has ended, without waiting; once it has, how.
bool filter_exited(filter_process& f, exit_info& how);

// Kills the filter, closes its pipes and reaps it; f is cleared.
void end_filter(filter_process& f);

// One write to input_fd that never waits: count 0 when the pipe is full.
// A reader that has gone is a failure (EPIPE), never a signal: on POSIX
// systems the process must ignore SIGPIPE (ignore_broken_pipe_signal).
io_result write_nowait(int fd, const unsigned char* buf, std::size_t n);

// Reads from output_fd once wait_for has said it is ready.
io_result read_ready(int fd, unsigned char* buf, std::size_t n);

// Closes a pipe end of a build or a filter; for input_fd, after what was
// written has gone to the reader.
void close_pipe(int fd);

// A broken pipe is told by write failing with EPIPE, not by a signal.
void ignore_broken_pipe_signal();

// A descriptor to wait on: to read (or its end), or to write.
struct wait_item {
    int fd = -1;
    bool write = false;
    bool ready = false; // set by wait_for
};

// Waits up to timeout_ms (-1: without end) until one of items is ready.
// standard_input stands for the client, read with read_client.  Returns
// false on a failure other than an interruption.
bool wait_for(std::vector<wait_item>& items, int timeout_ms);

#ifdef _WIN32
// The command line that starts argv: each word quoted, where it needs it,
// so that the C runtime takes the line apart into the same words again.
// cmd.exe /d /s /c COMMAND is kept as cmd reads it: COMMAND as it stands.
std::wstring command_line(const std::vector<std::string>& argv);
#endif

// Reads what the client has sent; blocks only when wait_for has not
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
