// The build runner with real child processes: a build's output relayed to
// a filter and drained to its end whatever the filter does, UTF-16 output
// turned into UTF-8, the real reason for a program that cannot run, a
// build's signal, an empty standard input, and no build left behind by a
// runner that dies.

#include "platform/process.h"
#include "run/build_runner.h"
#include "run/sgr_strip.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace diagpipe {
namespace {

using namespace std::string_literals;

// Generous: the machine may be loaded, and sanitizers slow every step.
constexpr auto patience = std::chrono::seconds(120);

struct outcome {
    bool ended = false;
    exit_info how;
    std::string stream;
    std::string raw;
    std::vector<std::string> notes;
    bool stream_ended_first = false; // the stream ended while the build ran on
};

// Runs the options to their end as a caller's loop would: one wait on the
// runner's descriptors, a step, the stream taken.
outcome run(run_options options) {
    outcome o;
    options.raw_output = [&o](std::string_view bytes) { o.raw.append(bytes); };
    build_runner r;
    std::string error;
    if (!r.start(std::move(options), error)) {
        ADD_FAILURE() << "cannot start: " << error;
        return o;
    }
    auto deadline = std::chrono::steady_clock::now() + patience;
    std::string piece;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<wait_item> items;
        int timeout = 1000;
        r.wants(items, timeout);
        if (!wait_for(items, timeout)) {
            ADD_FAILURE() << "wait_for failed";
            break;
        }
        r.step(items);
        r.take_stream(piece);
        o.stream += piece;
        for (std::string& n : r.take_notes())
            o.notes.push_back(std::move(n));
        if (r.stream_ended() && !o.stream_ended_first)
            o.stream_ended_first = true;
        if (r.ended(o.how)) {
            o.ended = true;
            break;
        }
    }
    EXPECT_TRUE(o.ended) << "the runner did not end in time";
    EXPECT_FALSE(r.running());
    return o;
}

#ifndef _WIN32

bool has_note(const outcome& o, const std::string& words) {
    return std::any_of(o.notes.begin(), o.notes.end(),
                       [&](const std::string& n) { return n.find(words) != std::string::npos; });
}

std::vector<std::string> sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

run_options options_for(const std::string& build, std::vector<std::string> filter) {
    run_options o;
    o.build = sh(build);
    o.filter = std::move(filter);
    return o;
}

// Whether a process runs (a zombie does not).
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word;
    for (int i = 0; i < 3 && stat >> word; ++i) {
    }
    return stat.good() && word != "Z";
}

bool gone_within(int pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The number a file holds, once it holds a whole line.
int read_pid(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream f(path);
        std::string line;
        if (std::getline(f, line) && f.good())
            return std::stoi(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

class BuildRunner : public testing::Test {
  protected:
    void SetUp() override {
        ignore_broken_pipe_signal();
        char pattern[] = "/tmp/diagpipe-runner-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::string rm = "rm -rf '" + dir_ + "'";
        (void)!std::system(rm.c_str());
    }
    std::string dir_;
};

// A NUL in 8-bit output: a filter that ends its input there (as diagpipe
// does) must not harm the build.  Its output after the NUL is still read
// to the end, and its own status comes back, never a broken pipe's.
TEST_F(BuildRunner, TheBuildRunsToItsEndWhateverTheFilterDoes) {
    const std::string build = "printf 'src/a.asm(3) : error E1: before\\r\\n\\000after\\n'; "
                              "i=0; while [ $i -lt 3000 ]; do "
                              "printf 'line %0400d\\n' $i; i=$((i+1)); done; "
                              "echo last >&2; exit 7";
    struct {
        const char* what;
        std::vector<std::string> filter;
    } cases[] = {
        {"the filter", {DIAGPIPE_FILTER_PATH}},
        {"a filter that reads 10 bytes", {"head", "-c", "10"}},
        {"a filter that reads nothing", {"true"}},
        {"a filter that reads nothing and lingers", sh("exec 0<&-; sleep 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outcome o = run(options_for(build, c.filter));
        EXPECT_EQ(o.how.status, 7);
        EXPECT_EQ(o.how.signal, 0);
        EXPECT_GT(o.raw.size(), 3000u * 405);
        EXPECT_EQ(o.raw.substr(o.raw.size() - 5), "last\n") << "stderr too, to the end";
        EXPECT_NE(o.raw.find("\0after"s), std::string::npos);
    }
    outcome o = run(options_for(build, {DIAGPIPE_FILTER_PATH}));
    std::vector<std::string> records = test::records_of(o.stream);
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records.back().find("error E1: before"), std::string::npos) << records.back();
    EXPECT_EQ(records.back().find("!DEFECT"), std::string::npos);
    EXPECT_TRUE(has_note(o, "the filter took no more")) << testing::PrintToString(o.notes);
}

// The filter's copy is the build's output byte for byte (8-bit, NULs and
// all), however small the buffer between them; UTF-16 is turned into
// UTF-8 and said once; a transform changes the filter's copy alone.
TEST_F(BuildRunner, TheFilterGetsTheOutputAsItShould) {
    std::string big_build = "i=0; while [ $i -lt 2000 ]; do printf 'x\\000%05d\\r\\n' $i; "
                            "i=$((i+1)); done";
    std::string big;
    for (int i = 0; i < 2000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%05d\r\n", i);
        big += "x"s + '\0' + line;
    }
    struct {
        const char* what;
        std::string build;
        std::size_t limit;
        bool strip;
        std::string raw;
        std::string filtered;
        const char* note;
    } cases[] = {
        {"8-bit with NULs, a buffer of 7 bytes", big_build, 7, false, big, big, nullptr},
        {"UTF-16LE with its mark, in pieces cut inside a unit and a pair",
         "printf '\\377\\376a\\000'; sleep 0.2; printf '.'; sleep 0.2; "
         "printf '\\000\\075\\330'; sleep 0.2; printf '\\000\\336\\r\\000\\n\\000'",
         1 << 16, false,
         "\xff\xfe"
         "a\0.\0\x3d\xd8\x00\xde\r\0\n\0"s,
         "a.\xf0\x9f\x98\x80\r\n", "UTF-16LE"},
        {"UTF-16BE without a mark", "printf '\\000o\\000k\\000\\n'", 1 << 16, false, "\0o\0k\0\n"s,
         "ok\n", "UTF-16BE"},
        {"colours dropped from the filter's copy alone", "printf '\\033[1;31merror\\033[0m: x\\n'",
         1 << 16, true, "\x1b[1;31merror\x1b[0m: x\n", "error: x\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_options options = options_for(c.build, {"cat"});
        options.buffer_limit = c.limit;
        if (c.strip)
            options.filter_transform = std::make_unique<sgr_strip>();
        outcome o = run(std::move(options));
        EXPECT_EQ(o.how.status, 0);
        EXPECT_EQ(o.raw, c.raw);
        EXPECT_EQ(o.stream, c.filtered);
        if (c.note != nullptr) {
            ASSERT_EQ(o.notes.size(), 1u) << testing::PrintToString(o.notes);
            EXPECT_NE(o.notes[0].find(c.note), std::string::npos) << o.notes[0];
        } else {
            EXPECT_TRUE(o.notes.empty()) << testing::PrintToString(o.notes);
        }
    }
}

// While the filter does not read, the runner holds at most its buffer:
// the build waits on its pipe instead of filling this process's memory.
// Once the filter reads, all of it goes through.
TEST_F(BuildRunner, WhileTheFilterWaitsTheBuildWaits) {
    // Writes of a few KiB, and writes of a MiB that fill every read the
    // runner makes: either way it reads no more than the buffer has room for.
    for (const char* build :
         {"head -c 4194304 /dev/zero", "dd if=/dev/zero bs=1048576 count=4 2>/dev/null"}) {
        SCOPED_TRACE(build);
        run_options options = options_for(build, sh("sleep 3; exec cat"));
        options.buffer_limit = 1000;
        std::size_t raw = 0;
        options.raw_output = [&raw](std::string_view bytes) { raw += bytes.size(); };
        build_runner r;
        std::string error;
        ASSERT_TRUE(r.start(std::move(options), error)) << error;
        auto start = std::chrono::steady_clock::now();
        std::size_t raw_while_waiting = 0, stream = 0;
        bool looked = false;
        exit_info how;
        std::string piece;
        while (std::chrono::steady_clock::now() < start + patience) {
            std::vector<wait_item> items;
            int timeout = 100;
            r.wants(items, timeout);
            ASSERT_TRUE(wait_for(items, timeout));
            r.step(items);
            r.take_stream(piece);
            stream += piece.size();
            // The filter sleeps 3 s from its start: at 2 s it has read nothing.
            if (!looked && std::chrono::steady_clock::now() > start + std::chrono::seconds(2)) {
                looked = true;
                raw_while_waiting = raw;
            }
            if (r.ended(how))
                break;
        }
        EXPECT_TRUE(looked);
        // A pipe's worth (64 KiB) in the filter's pipe and the buffer's 1000
        // bytes at most, with room to spare: far from the 4 MiB written.
        EXPECT_LE(raw_while_waiting, std::size_t{96} << 10);
        EXPECT_EQ(how.status, 0);
        EXPECT_EQ(raw, std::size_t{4} << 20);
        EXPECT_EQ(stream, raw);
    }
}

// A filter that does not read never stops the runner's caller: steps come
// back while the filter's pipe is full.  The filter reads only once the
// caller has stepped on; a runner that waited in a write would wait for
// ever, and the watchdog lets the filter go after a minute to say so.
TEST_F(BuildRunner, AFilterThatDoesNotReadNeverStopsTheCaller) {
    const std::string go = dir_ + "/go";
    run_options options =
        options_for("head -c 1048576 /dev/zero",
                    sh("while [ ! -e '" + go + "' ]; do sleep 0.05; done; exec cat >/dev/null"));
    options.buffer_limit = 1000;
    build_runner r;
    std::string error;
    ASSERT_TRUE(r.start(std::move(options), error)) << error;
    std::atomic<bool> fired{false}, done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            fired = true;
            std::ofstream(go.c_str()) << "late\n";
        }
    });
    exit_info how;
    bool ended = false;
    std::string piece;
    for (int steps = 0; steps < 100000 && !ended; ++steps) {
        // Well after the filter's pipe is full: the filter may read now.
        if (steps == 200)
            std::ofstream(go.c_str()) << "go\n";
        std::vector<wait_item> items;
        int timeout = 10;
        r.wants(items, timeout);
        ASSERT_TRUE(wait_for(items, timeout));
        r.step(items);
        r.take_stream(piece);
        ended = r.ended(how);
    }
    done = true;
    watchdog.join();
    EXPECT_FALSE(fired) << "a step waited for the filter";
    EXPECT_TRUE(ended);
    EXPECT_EQ(how.status, 0);
}

TEST_F(BuildRunner, AProgramThatCannotRunIsSaidWithItsReason) {
    struct {
        const char* what;
        std::vector<std::string> build;
        std::string dir;
        std::vector<std::string> filter;
        std::string error;
    } cases[] = {
        {"a missing filter",
         sh("sleep 7001"),
         ".",
         {"/nonexistent/diagpipe"},
         "cannot run /nonexistent/diagpipe: No such file or directory"},
        {"a missing build",
         {"no-such-command-here", "x"},
         ".",
         {"cat"},
         "cannot run no-such-command-here: No such file or directory"},
        {"a build that is no program",
         {"/dev/null"},
         ".",
         {"cat"},
         "cannot run /dev/null: Permission denied"},
        {"a folder that is not there",
         sh("true"),
         "/nonexistent/folder",
         {"cat"},
         "cannot enter /nonexistent/folder: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build_runner r;
        run_options options;
        options.build = c.build;
        options.dir = c.dir;
        options.filter = c.filter;
        std::string error;
        EXPECT_FALSE(r.start(std::move(options), error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(r.running());
        // Nothing was left running: no child of this process remains.
        int raw = 0;
        EXPECT_EQ(::waitpid(-1, &raw, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    // The runner starts again after a refusal.
    build_runner r;
    run_options options = options_for("echo again", {"cat"});
    std::string error;
    ASSERT_TRUE(r.start(std::move(options), error)) << error;
    r.cancel();
}

TEST_F(BuildRunner, ABuildKilledByASignalSaysWhich) {
    struct {
        const char* build;
        int status;
        int signal;
    } cases[] = {
        {"echo x; kill -KILL $$", 128 + SIGKILL, SIGKILL},
        {"echo x; kill -TERM $$", 128 + SIGTERM, SIGTERM},
        {"echo x; kill -SEGV $$", 128 + SIGSEGV, SIGSEGV},
        {"trap '' TERM; kill -TERM 0; exit 3", 3, 0}, // signals to its own group
        {"exit 0", 0, 0},
        {"exit 255", 255, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        outcome o = run(options_for(c.build, {"cat"}));
        EXPECT_EQ(o.how.status, c.status);
        EXPECT_EQ(o.how.signal, c.signal);
    }
}

// A build never reads the client's input: it finds its own empty at once,
// even while this process's standard input is a pipe that stays open.
TEST_F(BuildRunner, ABuildReadsAnEmptyStandardInput) {
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    int saved = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(held[0], STDIN_FILENO), STDIN_FILENO);
    outcome o = run(options_for("cat; read x; echo \"read $?\"", {"cat"}));
    (void)::dup2(saved, STDIN_FILENO);
    for (int fd : {saved, held[0], held[1]})
        (void)::close(fd);
    EXPECT_EQ(o.raw, "read 1\n");
    EXPECT_EQ(o.how.status, 0);
}

// A build that closes its output and goes on: the stream ends first, the
// status once the build has ended; what it left running is ended with it.
TEST_F(BuildRunner, WhatOutlivesTheOutputOrTheBuild) {
    std::string pid_file = dir_ + "/left";
    outcome o = run(options_for("echo early; sleep 7002 >/dev/null 2>&1 & echo $! > " + pid_file +
                                    "; exec >&- 2>&-; sleep 1; exit 4",
                                {"cat"}));
    EXPECT_EQ(o.how.status, 4);
    EXPECT_EQ(o.stream, "early\n");
    EXPECT_TRUE(o.stream_ended_first);
    int left = read_pid(pid_file);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(gone_within(left, std::chrono::seconds(30))) << "left running: " << left;
}

TEST_F(BuildRunner, CancelEndsTheBuildAndWhatItStarted) {
    std::string pid_file = dir_ + "/pid";
    build_runner r;
    run_options options =
        options_for("sleep 7003 & echo $! > " + pid_file + "; exec sleep 7004", {"cat"});
    std::string error;
    ASSERT_TRUE(r.start(std::move(options), error)) << error;
    int child = read_pid(pid_file);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(r.running());
    r.cancel();
    EXPECT_FALSE(r.running());
    EXPECT_TRUE(gone_within(child, std::chrono::seconds(30)));
    int raw = 0;
    EXPECT_EQ(::waitpid(-1, &raw, WNOHANG), -1) << "every child reaped";
}

// A process that runs a build and dies, by a signal it can handle or by
// SIGKILL, leaves nothing of the build's group running; a handled signal
// still ends it as that signal.
TEST_F(BuildRunner, ARunnerThatDiesTakesItsBuildAlong) {
    for (int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        std::string pid_file = dir_ + "/pid." + std::to_string(sig);
        pid_t runner_process = ::fork();
        ASSERT_GE(runner_process, 0);
        if (runner_process == 0) {
            // The signals as a server started from a shell has them.
            for (int s : {SIGTERM, SIGHUP, SIGINT})
                (void)::signal(s, SIG_DFL);
            build_runner r;
            std::string error;
            if (!r.start(options_for("sleep 7006 & echo $! > " + pid_file + ".child; echo $$ > " +
                                         pid_file + "; exec sleep 7005",
                                     {"cat"}),
                         error))
                ::_exit(3);
            for (;;)
                ::pause();
        }
        int build = read_pid(pid_file);
        int started = read_pid(pid_file + ".child");
        ASSERT_GT(build, 0);
        ASSERT_GT(started, 0);
        ASSERT_TRUE(alive(build));
        ASSERT_EQ(::kill(runner_process, sig), 0);
        int raw = 0;
        ASSERT_EQ(::waitpid(runner_process, &raw, 0), runner_process);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << "status " << raw;
        // The build and what it started: the whole group.
        for (int pid : {build, started})
            EXPECT_TRUE(gone_within(pid, std::chrono::seconds(30))) << "left running: " << pid;
    }
}

// A runner whose process runs out of descriptors while it makes the
// filter's pipes closes every end it had made: a language server starts
// build after build, and would lose descriptors at each failed start.
TEST_F(BuildRunner, PipesThatCannotAllBeMadeAreAllClosed) {
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    // The free descriptors, lowest first: those new ones take.
    std::vector<int> free_fds;
    for (int fd = 0; fd < 256 && free_fds.size() < 6; ++fd)
        if (::fcntl(fd, F_GETFD) == -1)
            free_fds.push_back(fd);
    ASSERT_EQ(free_fds.size(), 6u);
    for (std::size_t made : {1u, 2u}) {
        SCOPED_TRACE(made);
        // Room for this many pipes, not one more.
        struct rlimit tight = was;
        tight.rlim_cur = static_cast<rlim_t>(free_fds[2 * made]);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        build_runner r;
        std::string error;
        bool started = r.start(options_for("true", {"/bin/cat"}), error);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
        EXPECT_FALSE(started);
        EXPECT_NE(error.find(std::strerror(EMFILE)), std::string::npos) << error;
        for (int fd : free_fds)
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "left open: " << fd;
    }
}

#else

// The filter as Windows names it: Wine gives the build tree as drive Z:.
std::string windows_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path.size() > 1 && path[1] == ':' ? path : "Z:" + path;
}

run_options options_for(const std::string& command, std::vector<std::string> filter) {
    run_options o;
    o.build = shell_command(command);
    o.filter = std::move(filter);
    return o;
}

// The same relay as on POSIX systems, through a writer thread: the build
// runs to its end after the filter has stopped, its status comes back,
// its standard input is empty, and UTF-16 output reaches the filter as
// UTF-8.
TEST(BuildRunnerWindows, TheBuildRunsToItsEndAndTheFilterGetsItsCopy) {
    const std::string filter = windows_path(DIAGPIPE_FILTER_PATH);
    struct {
        const char* what;
        std::string build;
        std::vector<std::string> filter;
        int status;
        const char* raw_end;
        const char* message;
    } cases[] = {
        {"a filter that reads nothing",
         "for /l %i in (1,1,300) do @echo line %i of a long output",
         {"cmd.exe", "/c", "exit 0"},
         0,
         "line 300 of a long output\r\n",
         nullptr},
        {"the filter, and a status",
         "echo src\\a.asm(3) : error E1: early& exit 7",
         {filter},
         7,
         "E1: early\r\n",
         "error E1: early"},
        {"a build that reads its input", "set /p x=& echo read", {filter}, 0, "read\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outcome o = run(options_for(c.build, c.filter));
        EXPECT_EQ(o.how.status, c.status);
        EXPECT_EQ(o.how.signal, 0);
        ASSERT_GE(o.raw.size(), std::strlen(c.raw_end)) << o.raw;
        EXPECT_EQ(o.raw.substr(o.raw.size() - std::strlen(c.raw_end)), c.raw_end) << o.raw;
        if (c.message != nullptr) {
            std::vector<std::string> records = test::records_of(o.stream);
            ASSERT_FALSE(records.empty());
            EXPECT_NE(records.back().find(c.message), std::string::npos) << records.back();
        }
    }
}

TEST(BuildRunnerWindows, AProgramThatCannotRunIsSaidWithItsReason) {
    struct {
        std::vector<std::string> build;
        std::vector<std::string> filter;
        const char* error;
    } cases[] = {
        {{"cmd.exe", "/c", "exit 0"}, {"no-such-filter-here"}, "cannot run no-such-filter-here: "},
        {{"no-such-program-here"},
         {"cmd.exe", "/c", "exit 0"},
         "cannot run no-such-program-here: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        build_runner r;
        run_options options;
        options.build = c.build;
        options.filter = c.filter;
        std::string error;
        EXPECT_FALSE(r.start(std::move(options), error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_FALSE(r.running());
    }
}

#endif

} // namespace
} // namespace diagpipe
