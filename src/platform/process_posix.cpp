// Builds as process groups led by a keeper, filters, pipes written without
// waiting, waiting on descriptors, and the clock, on POSIX systems.

#include "platform/host_io.h"
#include "platform/process.h"
#include "platform/program_search_posix.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace diagpipe {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

void reap(int pid) {
    int raw = 0;
    while (pid > 0 && ::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

// Kills a build's process group.  Never a number at or below 1: kill(-1)
// would reach every process this one may signal.
void kill_group(int group) {
    if (group > 1)
        (void)::kill(-group, SIGKILL);
}

// The process groups of running builds, for the signal handler: lock-free
// atomics are all that a handler may touch.
constexpr int max_groups = 64;
std::atomic<int> live_groups[max_groups];
static_assert(std::atomic<int>::is_always_lock_free);

void add_group(int group) {
    for (std::atomic<int>& slot : live_groups) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
}

void drop_group(int group) {
    for (std::atomic<int>& slot : live_groups) {
        int expected = group;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

// SIGTERM, SIGHUP or SIGINT to this process: its builds go first.  The
// handler was installed with SA_RESETHAND, so the signal raised again ends
// the process as it would have, once the handler returns.
extern "C" void end_groups_then_die(int sig) {
    int saved = errno;
    for (std::atomic<int>& slot : live_groups) {
        kill_group(slot.load());
    }
    // The signal's own ending follows, once this handler returns.
    errno = saved;
    (void)::raise(sig);
}

// The last ending signal passed on to the builds' groups.
std::atomic<int> passed_signal{0};

// SIGTERM, SIGHUP or SIGINT, when the program asked for them to be passed
// on: the builds get the signal, and this process goes on to see them end.
extern "C" void pass_to_groups(int sig) {
    int saved = errno;
    passed_signal.store(sig);
    for (std::atomic<int>& slot : live_groups) {
        int group = slot.load();
        // Never a number at or below 1: kill(-1) would reach every process.
        if (group > 1)
            (void)::kill(-group, sig);
    }
    errno = saved;
}

void handle_ending_signals() {
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        // One the program handles or ignores (nohup) is left as it is.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO) != 0)
            continue;
        struct sigaction sa {};
        sa.sa_handler = end_groups_then_die;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        (void)::sigaction(sig, &sa, nullptr);
    }
}

// What a child tells its parent through the close-on-exec pipe when it
// cannot go on; the pipe closing without it means the program runs.
struct child_report {
    int step; // one of the below
    int error;
};
enum : int { step_fork = 1, step_enter = 2, step_run = 3 };

void report_failure(int fd, int step) {
    child_report r{step, errno};
    (void)!::write(fd, &r, sizeof r);
}

// Reads the child's report; false (with the reason in error) when it said
// it cannot go on.
bool child_started(int report_fd, const std::string& program, const std::string& dir,
                   std::string& error) {
    child_report r{};
    std::size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = ::read(report_fd, reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    (void)::close(report_fd);
    if (got < sizeof r)
        return true;
    if (r.step == step_enter)
        error = "cannot enter " + dir + ": " + std::strerror(r.error);
    else if (r.step == step_run)
        error = "cannot run " + program + ": " + std::strerror(r.error);
    else
        error = std::strerror(r.error);
    return false;
}

int open_limit() {
    long n = ::sysconf(_SC_OPEN_MAX);
    return n <= 0 || n > 65536 ? 65536 : static_cast<int>(n);
}

// In a child: standard input, output and error from in, out and err, the
// report pipe as descriptor 3 (closed when a program runs), and nothing
// else of the parent's, whose other pipes would otherwise stay open.
void settle_descriptors(int in, int out, int err, int report, int limit) {
    // Copied out of the way first: with some of the standard descriptors
    // closed in the parent, a pipe may have taken one of their numbers.
    int high_in = ::fcntl(in, F_DUPFD, 10);
    int high_out = ::fcntl(out, F_DUPFD, 10);
    int high_err = err == STDERR_FILENO ? err : ::fcntl(err, F_DUPFD, 10);
    int high_report = ::fcntl(report, F_DUPFD, 10);
    (void)::dup2(high_in, STDIN_FILENO);
    (void)::dup2(high_out, STDOUT_FILENO);
    (void)::dup2(high_err, STDERR_FILENO);
    (void)::dup2(high_report, 3);
    (void)::fcntl(3, F_SETFD, FD_CLOEXEC);
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) == 0)
        return;
#endif
    for (int fd = 4; fd < limit; ++fd)
        (void)::close(fd);
}

void default_signals() {
    for (int sig : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGUSR1})
        (void)::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t keeper_parent = 0;

// The keeper's watch: on Linux the parent's death sends SIGUSR1.  A build
// may send it too (kill 0); only a parent that has gone counts.
extern "C" void keeper_watch(int) {
    if (::getppid() != keeper_parent && ::getpgrp() == ::getpid())
        (void)::kill(0, SIGKILL);
}

// The keeper: leads the group, starts the build in it, waits for it and
// ends as it ended.  Only calls that are safe after a fork.
[[noreturn]] void run_keeper(char** program, char** argv, const char* dir, int null_in, int out,
                             int report, int limit) {
    (void)::setpgid(0, 0);
    settle_descriptors(null_in, out, out, report, limit);
    // Signals a build sends its own group (kill 0) are not the keeper's to
    // act on; it ends with the build.
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        (void)::signal(sig, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = keeper_watch;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(SIGUSR1, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
    (void)::prctl(PR_SET_PDEATHSIG, SIGUSR1);
#endif
    // The parent may have died before the watch began.
    if (::getppid() != keeper_parent)
        ::_exit(1);
    pid_t build = ::fork();
    if (build == 0) {
        default_signals();
        if (::chdir(dir) != 0) {
            report_failure(3, step_enter);
            ::_exit(127);
        }
        exec_first(program, argv);
        report_failure(3, step_run);
        ::_exit(127);
    }
    if (build < 0) {
        report_failure(3, step_fork);
        ::_exit(127);
    }
    // The build's output is its own: the keeper holds no copy of it, so
    // that the pipe ends when the build and what it started close it.
    (void)::close(3);
    (void)::dup2(STDIN_FILENO, STDOUT_FILENO);
    (void)::dup2(STDIN_FILENO, STDERR_FILENO);
    int raw = 0;
    while (::waitpid(build, &raw, 0) < 0) {
        if (errno != EINTR)
            ::_exit(1);
    }
    if (WIFEXITED(raw))
        ::_exit(WEXITSTATUS(raw));
    int sig = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    if (sig != 0) {
        // Passed on as the same signal, without a core of the keeper's.
        struct rlimit no_core {};
        (void)::setrlimit(RLIMIT_CORE, &no_core);
        (void)::signal(sig, SIG_DFL);
        (void)::raise(sig);
    }
    ::_exit(128 + sig);
}

exit_info exit_of(int raw) {
    if (WIFEXITED(raw))
        return {WEXITSTATUS(raw), 0};
    if (WIFSIGNALED(raw))
        return {128 + WTERMSIG(raw), WTERMSIG(raw)};
    return {1, 0};
}

// Whether pid has ended, without waiting.
bool exited(int pid, exit_info& how) {
    int raw = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return false;
    how = got > 0 ? exit_of(raw) : exit_info{1, 0};
    return true;
}

// Opens pipes, close-on-exec, into each of pairs; on a failure closes the
// ones opened and says why.
bool open_pipes(std::initializer_list<int*> pairs, std::string& error) {
    std::size_t opened = 0;
    for (int* pair : pairs) {
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            for (int* done : pairs) {
                if (opened-- == 0)
                    break;
                (void)::close(done[0]);
                (void)::close(done[1]);
            }
            return false;
        }
        ++opened;
    }
    return true;
}

void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        (void)::close(fd);
}

// Whether the child pid has ended, without waiting; once it has, pid is -1.
bool child_exited(int& pid, exit_info& how) {
    if (pid <= 0)
        return true;
    if (!exited(pid, how))
        return false;
    pid = -1;
    return true;
}

void close_fd(int& fd) {
    if (fd >= 0)
        (void)::close(fd);
    fd = -1;
}

} // namespace

bool spawn_build(const std::vector<std::string>& argv, const std::string& dir, build_process& b,
                 std::string& error) {
    if (argv.empty()) {
        error = "the command is empty";
        return false;
    }
    handle_ending_signals();
    int out[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (!open_pipes({out, report}, error))
        return false;
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) {
        error = "cannot open /dev/null: " + std::string(std::strerror(errno));
        close_all({out[0], out[1], report[0], report[1]});
        return false;
    }
    // Made before the fork: after it, only calls safe there are made.
    std::vector<char*> args = c_argv(argv);
    std::vector<std::string> names = program_candidates(argv[0]);
    std::vector<char*> program = c_argv(names);
    int limit = open_limit();
    keeper_parent = ::getpid();
    pid_t keeper = ::fork();
    if (keeper == 0)
        run_keeper(program.data(), args.data(), dir.c_str(), null_in, out[1], report[1], limit);
    int fork_error = errno;
    close_all({out[1], report[1], null_in});
    if (keeper < 0) {
        error = std::strerror(fork_error);
        close_all({out[0], report[0]});
        return false;
    }
    (void)::setpgid(keeper, keeper); // also here, so that it holds before either runs on
    add_group(keeper);
    b.group = keeper;
    b.keeper = keeper;
    b.output_fd = out[0];
    if (!child_started(report[0], argv[0], dir, error)) {
        end_build_group(b);
        return false;
    }
    return true;
}

void pass_ending_signals_to_builds() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        // One ignored from the start (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = pass_to_groups;
        sigemptyset(&sa.sa_mask);
        // Not SA_RESTART: the wait for the build wakes, and looks again.
        sa.sa_flags = 0;
        (void)::sigaction(sig, &sa, nullptr);
    }
}

int ending_signal_received() {
    return passed_signal.load();
}

bool build_exited(build_process& b, exit_info& how) {
    // The group lives on while what the build started does; it stays
    // known, so that end_build_group and the signal handler still reach it.
    return child_exited(b.keeper, how);
}

void end_build_group(build_process& b) {
    if (b.group > 1) {
        kill_group(b.group);
        drop_group(b.group);
    }
    if (b.keeper > 0)
        reap(b.keeper);
    close_fd(b.output_fd);
    b = build_process{};
}

bool spawn_filter(const std::vector<std::string>& argv, filter_process& f, std::string& error) {
    if (argv.empty()) {
        error = "the filter is not named";
        return false;
    }
    int into[2] = {-1, -1};
    int from[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (!open_pipes({into, from, report}, error))
        return false;
    std::vector<char*> args = c_argv(argv);
    std::vector<std::string> names = program_candidates(argv[0]);
    std::vector<char*> program = c_argv(names);
    int limit = open_limit();
    pid_t pid = ::fork();
    if (pid == 0) {
        // A group of its own: the terminal's Ctrl-C, which reaches this
        // process's group, must not cut the stream short; the filter ends
        // when its input does, or is killed by end_filter.
        (void)::setpgid(0, 0);
        default_signals();
        settle_descriptors(into[0], from[1], STDERR_FILENO, report[1], limit);
        exec_first(program.data(), args.data());
        report_failure(3, step_run);
        ::_exit(127);
    }
    int fork_error = errno;
    close_all({into[0], from[1], report[1]});
    if (pid < 0) {
        error = std::strerror(fork_error);
        close_all({into[1], from[0], report[0]});
        return false;
    }
    // Written without waiting: a filter that stops reading must not stop
    // the process that feeds it.
    (void)::fcntl(into[1], F_SETFL, ::fcntl(into[1], F_GETFL) | O_NONBLOCK);
    f.pid = pid;
    f.input_fd = into[1];
    f.output_fd = from[0];
    if (!child_started(report[0], argv[0], "", error)) {
        end_filter(f);
        return false;
    }
    return true;
}

bool filter_exited(filter_process& f, exit_info& how) {
    return child_exited(f.pid, how);
}

void end_filter(filter_process& f) {
    if (f.pid > 0) {
        (void)::kill(f.pid, SIGKILL);
        reap(f.pid);
    }
    close_fd(f.input_fd);
    close_fd(f.output_fd);
    f = filter_process{};
}

io_result write_nowait(int fd, const unsigned char* buf, std::size_t n) {
    for (;;) {
        ssize_t put = ::write(fd, buf, n);
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {0, io_status::ok, 0};
        io_result r = io_result_from(put);
        if (r.status != io_status::interrupted)
            return r;
    }
}

io_result read_ready(int fd, unsigned char* buf, std::size_t n) {
    return read_some(fd, buf, n);
}

void close_pipe(int fd) {
    if (fd >= 0)
        (void)::close(fd);
}

void ignore_broken_pipe_signal() {
    (void)::signal(SIGPIPE, SIG_IGN);
}

bool wait_for(std::vector<wait_item>& items, int timeout_ms) {
    std::vector<pollfd> polled;
    polled.reserve(items.size());
    for (const wait_item& item : items)
        polled.push_back(pollfd{item.fd, static_cast<short>(item.write ? POLLOUT : POLLIN), 0});
    int n = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout_ms);
    for (wait_item& item : items)
        item.ready = false;
    if (n < 0)
        return errno == EINTR;
    for (std::size_t i = 0; i < polled.size(); ++i)
        items[i].ready = (polled[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
    return true;
}

io_result read_client(unsigned char* buf, std::size_t n) {
    return read_some(standard_input, buf, n);
}

long long clock_ms() {
    timespec ts{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string program_beside(const std::string& name) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string s(path, static_cast<std::size_t>(n));
    std::size_t slash = s.rfind('/');
    if (slash == std::string::npos)
        return {};
    s.replace(slash + 1, std::string::npos, name);
    struct stat st {};
    if (::stat(s.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(s.c_str(), X_OK) != 0)
        return {};
    return s;
}

std::vector<std::string> shell_command(const std::string& command) {
    return {"/bin/sh", "-c", command};
}

} // namespace diagpipe
