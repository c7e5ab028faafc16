// Builds as process groups, waiting on descriptors, and the clock, for
// diagpipe-lsp on POSIX systems.

#include "platform/host_io.h"
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace diagpipe {

namespace {

// In a child: says why it cannot go on, and ends as a shell would.
[[noreturn]] void child_fails(const char* what, const std::string& name) {
    std::string line =
        "diagpipe-lsp: " + std::string(what) + " " + name + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(127);
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int status_of(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
}

int reap(int pid) {
    if (pid <= 0)
        return 0;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return status_of(raw);
}

} // namespace

bool start_build(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& filter, build_pipeline& p, std::string& error) {
    if (argv.empty()) {
        error = "the command is empty";
        return false;
    }
    int into_filter[2];
    int from_filter[2];
    if (::pipe(into_filter) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::pipe(from_filter) != 0) {
        error = std::strerror(errno);
        (void)::close(into_filter[0]);
        (void)::close(into_filter[1]);
        return false;
    }
    // Built before the fork: a child may only call what is safe there.
    std::vector<char*> build_args = c_argv(argv);
    std::vector<std::string> filter_argv = {filter};
    std::vector<char*> filter_args = c_argv(filter_argv);

    pid_t build = ::fork();
    if (build == 0) {
        // The server ignores SIGPIPE; a build must not inherit that, or
        // `yes | head` would complain into the log instead of ending quietly.
        (void)::signal(SIGPIPE, SIG_DFL);
        (void)::setpgid(0, 0);
        (void)::dup2(into_filter[1], STDOUT_FILENO);
        (void)::dup2(into_filter[1], STDERR_FILENO);
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0)
            (void)::dup2(null_in, STDIN_FILENO);
        for (int fd : {into_filter[0], into_filter[1], from_filter[0], from_filter[1]})
            (void)::close(fd);
        if (::chdir(dir.c_str()) != 0)
            child_fails("cannot enter", dir);
        ::execvp(build_args[0], build_args.data());
        child_fails("cannot run", argv[0]);
    }
    if (build < 0) {
        error = std::strerror(errno);
        for (int fd : {into_filter[0], into_filter[1], from_filter[0], from_filter[1]})
            (void)::close(fd);
        return false;
    }
    (void)::setpgid(build, build); // also here, so that it holds before either runs on
    pid_t filter_pid = ::fork();
    if (filter_pid == 0) {
        (void)::signal(SIGPIPE, SIG_DFL);
        (void)::setpgid(0, build);
        (void)::dup2(into_filter[0], STDIN_FILENO);
        (void)::dup2(from_filter[1], STDOUT_FILENO);
        for (int fd : {into_filter[0], into_filter[1], from_filter[0], from_filter[1]})
            (void)::close(fd);
        ::execvp(filter_args[0], filter_args.data());
        child_fails("cannot run", filter);
    }
    (void)::close(into_filter[0]);
    (void)::close(into_filter[1]);
    (void)::close(from_filter[1]);
    if (filter_pid < 0) {
        error = std::strerror(errno);
        (void)::kill(-build, SIGKILL);
        (void)reap(build);
        (void)::close(from_filter[0]);
        return false;
    }
    (void)::setpgid(filter_pid, build);
    (void)::fcntl(from_filter[0], F_SETFD, FD_CLOEXEC);
    p.group = build;
    p.build_pid = build;
    p.filter_pid = filter_pid;
    p.stream_fd = from_filter[0];
    return true;
}

void cancel_build(build_pipeline& p) {
    if (p.group > 0)
        (void)::kill(-p.group, SIGKILL);
    if (p.stream_fd >= 0)
        (void)::close(p.stream_fd);
    (void)reap(p.build_pid);
    (void)reap(p.filter_pid);
    p = build_pipeline{};
}

void end_stream(build_pipeline& p) {
    if (p.stream_fd >= 0)
        (void)::close(p.stream_fd);
    p.stream_fd = -1;
    (void)reap(p.filter_pid);
    p.filter_pid = -1;
}

bool build_ended(build_pipeline& p, int& status) {
    int raw = 0;
    pid_t got;
    while ((got = ::waitpid(p.build_pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return false;
    status = got > 0 ? status_of(raw) : 1;
    end_stream(p);
    // Whatever the build left running in its group goes with it.
    if (p.group > 0)
        (void)::kill(-p.group, SIGKILL);
    p = build_pipeline{};
    return true;
}

bool wait_for_input(const std::vector<int>& fds, int timeout_ms, std::vector<bool>& ready) {
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds)
        polled.push_back(pollfd{fd, POLLIN, 0});
    ready.assign(fds.size(), false);
    int n = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout_ms);
    if (n < 0)
        return errno == EINTR;
    for (std::size_t i = 0; i < polled.size(); ++i)
        ready[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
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
