// Builds as jobs, filters fed by a writer thread, waiting on pipes, and
// the clock, on Windows.

#include "platform/host_io.h"
#include "platform/process.h"
#include "platform/wide_text_win32.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <windows.h>

namespace diagpipe {

namespace {

std::string system_error(DWORD code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        --n;
    if (n == 0)
        return "system error " + std::to_string(code);
    return std::string(text, n);
}

// One word as the C runtime takes a command line apart again: quoted when
// it holds blanks or quotes, backslashes doubled only before a quote.
void append_word(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool is_shell_form(const std::vector<std::string>& argv) {
    return argv.size() == 5 && argv[0] == "cmd.exe" && argv[1] == "/d" && argv[2] == "/s" &&
           argv[3] == "/c";
}

void close_handle(void*& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        (void)CloseHandle(h);
    h = nullptr;
}

void inherit(HANDLE h, bool on) {
    (void)SetHandleInformation(h, HANDLE_FLAG_INHERIT, on ? HANDLE_FLAG_INHERIT : 0);
}

// Starts a suspended process with the given standard handles, puts it in
// the job, and lets it run.  Returns 0 or the system's error.
DWORD spawn(const std::wstring& line, const std::wstring& dir, HANDLE in, HANDLE out, HANDLE err,
            HANDLE job, HANDLE& process) {
    // Only these three are handed on: the server's own pipes stay its own,
    // or a build would keep the client's end open.
    for (HANDLE h : {in, out, err})
        inherit(h, true);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::wstring writable = line;
    BOOL ok = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    DWORD error = ok ? 0 : GetLastError();
    for (HANDLE h : {in, out, err})
        inherit(h, false);
    if (!ok)
        return error;
    // Outside a job, a cancel could not reach what the build starts; a
    // process that cannot join one still runs, and is ended by itself.
    if (job != nullptr)
        (void)AssignProcessToJobObject(job, pi.hProcess);
    (void)ResumeThread(pi.hThread);
    (void)CloseHandle(pi.hThread);
    process = pi.hProcess;
    return 0;
}

// The client's input, read by a thread of its own: a pipe from another
// runtime (Wine's from a POSIX parent, say) cannot even be peeked at, and a
// read must never block the server while a build streams in.  It reads
// ahead at most a mebibyte.
class client_pump {
  public:
    static client_pump& get() {
        // Never destroyed: the thread may still wait in a read at exit.
        static client_pump* pump = new client_pump;
        return *pump;
    }

    bool ready() {
        std::lock_guard<std::mutex> hold(lock_);
        return !data_.empty() || ended_;
    }

    io_result take(unsigned char* buf, std::size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        arrived_.wait(hold, [this] { return !data_.empty() || ended_; });
        if (data_.empty())
            return failed_ ? io_result{0, io_status::failed, EIO} : io_result{0, io_status::ok, 0};
        std::size_t k = std::min(n, data_.size());
        std::memcpy(buf, data_.data(), k);
        data_.erase(0, k);
        room_.notify_one();
        return {k, io_status::ok, 0};
    }

  private:
    client_pump() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        std::string block(65536, '\0');
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                room_.wait(hold, [this] { return data_.size() < read_ahead; });
            }
            DWORD got = 0;
            BOOL ok = ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &got, nullptr);
            DWORD error = ok ? 0 : GetLastError();
            std::lock_guard<std::mutex> hold(lock_);
            if (got > 0) {
                data_.append(block.data(), got);
            } else {
                ended_ = true;
                failed_ = !ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF;
            }
            arrived_.notify_one();
            if (ended_)
                return;
        }
    }

    static constexpr std::size_t read_ahead = std::size_t{1} << 20;
    std::mutex lock_;
    std::condition_variable arrived_, room_;
    std::string data_;
    bool ended_ = false;
    bool failed_ = false;
};

// The filter's input, written by a thread of its own: an anonymous pipe
// cannot be written without waiting, and a filter that stops reading must
// not stop the server.  Writes go into a bounded buffer that the thread
// hands on; once the pipe breaks, everything is dropped.
class pipe_writer {
  public:
    explicit pipe_writer(int fd) : fd_(fd) {}

    // Starts the thread, which holds the writer until it ends.
    static void start(const std::shared_ptr<pipe_writer>& w) {
        std::thread([w] { w->run(); }).detach();
    }

    io_result put(const unsigned char* buf, std::size_t n) {
        std::lock_guard<std::mutex> hold(lock_);
        if (broken_)
            return {0, io_status::failed, EPIPE};
        std::size_t k = std::min(n, capacity - std::min(capacity, data_.size()));
        data_.append(reinterpret_cast<const char*>(buf), k);
        if (k > 0)
            wake_.notify_one();
        return {k, io_status::ok, 0};
    }

    bool ready() {
        std::lock_guard<std::mutex> hold(lock_);
        return broken_ || data_.size() < capacity;
    }

    // What was put goes on to the reader; then the pipe is closed.
    void close() {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        wake_.notify_one();
    }

  private:
    void run() {
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
        std::string block;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return !data_.empty() || closing_; });
                if (data_.empty() || broken_)
                    break;
                block.assign(data_, 0, std::min(data_.size(), block_size));
            }
            DWORD written = 0;
            BOOL ok =
                WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
            std::lock_guard<std::mutex> hold(lock_);
            if (!ok || written == 0) {
                broken_ = true;
                data_.clear();
                if (closing_)
                    break;
                continue;
            }
            data_.erase(0, written);
        }
        (void)_close(fd_);
    }

    static constexpr std::size_t capacity = std::size_t{64} << 10;
    static constexpr std::size_t block_size = std::size_t{16} << 10;
    int fd_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::string data_;
    bool closing_ = false;
    bool broken_ = false;
};

// The jobs of running builds, for the console's Ctrl-C handler, which runs
// on a thread of its own.
std::mutex jobs_lock;
std::vector<HANDLE> live_jobs;
std::atomic<int> ending_signal{0};

// What Windows gives a console program that Ctrl-C ended.
constexpr UINT ended_by_control_c = 0xC000013AU;

BOOL WINAPI end_jobs_on_control(DWORD type) {
    int sig = 0;
    switch (type) {
    case CTRL_C_EVENT:
        sig = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        sig = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        sig = SIGTERM;
        break;
    default:
        return FALSE;
    }
    ending_signal.store(sig);
    std::lock_guard<std::mutex> hold(jobs_lock);
    for (HANDLE job : live_jobs)
        (void)TerminateJobObject(job, ended_by_control_c);
    // Handled: this process goes on to finish its reports.
    return TRUE;
}

std::mutex writers_lock;
std::map<int, std::shared_ptr<pipe_writer>> writers;

std::shared_ptr<pipe_writer> writer_of(int fd) {
    std::lock_guard<std::mutex> hold(writers_lock);
    auto it = writers.find(fd);
    return it == writers.end() ? nullptr : it->second;
}

int crt_fd(HANDLE h, int flags) {
    return _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
}

void close_fd(int& fd) {
    if (fd >= 0)
        close_pipe(fd);
    fd = -1;
}

} // namespace

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    if (is_shell_form(argv)) {
        // cmd has rules of its own: with /s it takes off the outer quotes
        // and runs the rest as the user wrote it.
        line = L"cmd.exe /d /s /c \"" + widen(argv[4]) + L"\"";
        return line;
    }
    for (const std::string& word : argv) {
        if (!line.empty())
            line += L' ';
        append_word(line, widen(word));
    }
    return line;
}

bool spawn_build(const std::vector<std::string>& argv, const std::string& dir, build_process& b,
                 std::string& error) {
    if (argv.empty()) {
        error = "the command is empty";
        return false;
    }
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        inherit(GetStdHandle(which), false);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE out_read = nullptr, out_write = nullptr;
    if (CreatePipe(&out_read, &out_write, &sa, 0) == 0) {
        error = system_error(GetLastError());
        return false;
    }
    // The build's standard input: empty, never the client's.
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 OPEN_EXISTING, 0, nullptr);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    auto close_all = [&] {
        for (HANDLE h : {out_read, out_write, null_in, job})
            if (h != nullptr && h != INVALID_HANDLE_VALUE)
                (void)CloseHandle(h);
    };
    // Should this process die, however it dies, its last handle of the job
    // closes and the build dies with it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (null_in == INVALID_HANDLE_VALUE || job == nullptr ||
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
            0) {
        error = system_error(GetLastError());
        close_all();
        return false;
    }
    std::wstring folder = widen(dir);
    for (wchar_t& c : folder) {
        if (c == L'/')
            c = L'\\';
    }
    HANDLE process = nullptr;
    DWORD failed = spawn(command_line(argv), folder, null_in, out_write, out_write, job, process);
    (void)CloseHandle(out_write);
    (void)CloseHandle(null_in);
    out_write = null_in = nullptr;
    if (failed != 0) {
        error = "cannot run " + argv[0] + ": " + system_error(failed);
        close_all();
        return false;
    }
    b.job = job;
    b.process = process;
    b.output_fd = crt_fd(out_read, _O_RDONLY);
    {
        std::lock_guard<std::mutex> hold(jobs_lock);
        live_jobs.push_back(job);
    }
    return true;
}

void pass_ending_signals_to_builds() {
    (void)SetConsoleCtrlHandler(end_jobs_on_control, TRUE);
}

int ending_signal_received() {
    return ending_signal.load();
}

bool build_exited(build_process& b, exit_info& how) {
    if (b.process == nullptr)
        return true;
    if (WaitForSingleObject(b.process, 0) == WAIT_TIMEOUT)
        return false;
    DWORD code = 1;
    (void)GetExitCodeProcess(b.process, &code);
    how = exit_info{static_cast<int>(code), 0};
    close_handle(b.process);
    return true;
}

void end_build_group(build_process& b) {
    if (b.job != nullptr) {
        (void)TerminateJobObject(b.job, 1);
        std::lock_guard<std::mutex> hold(jobs_lock);
        live_jobs.erase(std::remove(live_jobs.begin(), live_jobs.end(), b.job), live_jobs.end());
    }
    if (b.process != nullptr)
        (void)WaitForSingleObject(b.process, INFINITE);
    close_handle(b.process);
    close_handle(b.job);
    close_fd(b.output_fd);
    b = build_process{};
}

bool spawn_filter(const std::vector<std::string>& argv, filter_process& f, std::string& error) {
    if (argv.empty()) {
        error = "the filter is not named";
        return false;
    }
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        inherit(GetStdHandle(which), false);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE into_read = nullptr, into_write = nullptr, from_read = nullptr, from_write = nullptr;
    if (CreatePipe(&into_read, &into_write, &sa, 0) == 0) {
        error = system_error(GetLastError());
        return false;
    }
    if (CreatePipe(&from_read, &from_write, &sa, 0) == 0) {
        error = system_error(GetLastError());
        (void)CloseHandle(into_read);
        (void)CloseHandle(into_write);
        return false;
    }
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == INVALID_HANDLE_VALUE)
        err = nullptr;
    HANDLE process = nullptr;
    DWORD failed = spawn(command_line(argv), L"", into_read, from_write, err, nullptr, process);
    (void)CloseHandle(into_read);
    (void)CloseHandle(from_write);
    if (failed != 0) {
        error = "cannot run " + argv[0] + ": " + system_error(failed);
        (void)CloseHandle(into_write);
        (void)CloseHandle(from_read);
        return false;
    }
    f.process = process;
    f.input_fd = crt_fd(into_write, _O_WRONLY);
    f.output_fd = crt_fd(from_read, _O_RDONLY);
    auto writer = std::make_shared<pipe_writer>(f.input_fd);
    {
        std::lock_guard<std::mutex> hold(writers_lock);
        writers[f.input_fd] = writer;
    }
    pipe_writer::start(writer);
    return true;
}

bool filter_exited(filter_process& f, exit_info& how) {
    if (f.process == nullptr)
        return true;
    if (WaitForSingleObject(f.process, 0) == WAIT_TIMEOUT)
        return false;
    DWORD code = 1;
    (void)GetExitCodeProcess(f.process, &code);
    how = exit_info{static_cast<int>(code), 0};
    close_handle(f.process);
    return true;
}

void end_filter(filter_process& f) {
    if (f.process != nullptr) {
        (void)TerminateProcess(f.process, 1);
        (void)WaitForSingleObject(f.process, INFINITE);
    }
    close_handle(f.process);
    close_fd(f.input_fd);
    close_fd(f.output_fd);
    f = filter_process{};
}

io_result write_nowait(int fd, const unsigned char* buf, std::size_t n) {
    std::shared_ptr<pipe_writer> w = writer_of(fd);
    if (w == nullptr)
        return {0, io_status::failed, EBADF};
    return w->put(buf, n);
}

io_result read_ready(int fd, unsigned char* buf, std::size_t n) {
    return read_some(fd, buf, n);
}

void close_pipe(int fd) {
    if (fd < 0)
        return;
    std::shared_ptr<pipe_writer> w;
    {
        std::lock_guard<std::mutex> hold(writers_lock);
        auto it = writers.find(fd);
        if (it != writers.end()) {
            w = it->second;
            writers.erase(it);
        }
    }
    // A writer's thread closes its pipe once what it holds has gone.
    if (w != nullptr)
        w->close();
    else
        (void)_close(fd);
}

void ignore_broken_pipe_signal() {}

// Anonymous pipes cannot be waited on; they are looked at every few
// milliseconds instead.  Anything else that is not a pipe reads at once.
bool wait_for(std::vector<wait_item>& items, int timeout_ms) {
    for (wait_item& item : items)
        item.ready = false;
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        bool any = false;
        for (wait_item& item : items) {
            if (item.write) {
                std::shared_ptr<pipe_writer> w = writer_of(item.fd);
                item.ready = w == nullptr || w->ready();
            } else if (item.fd == standard_input) {
                item.ready = client_pump::get().ready();
            } else {
                HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(item.fd));
                DWORD available = 0;
                item.ready = PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) == 0 ||
                             available > 0;
            }
            any = any || item.ready;
        }
        if (any)
            return true;
        ULONGLONG now = GetTickCount64();
        if (timeout_ms >= 0 && now >= end)
            return true;
        DWORD nap = 5;
        if (timeout_ms >= 0 && end - now < nap)
            nap = static_cast<DWORD>(end - now);
        Sleep(nap);
    }
}

io_result read_client(unsigned char* buf, std::size_t n) {
    return client_pump::get().take(buf, n);
}

long long clock_ms() {
    return static_cast<long long>(GetTickCount64());
}

std::string program_beside(const std::string& name) {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        return {};
    std::string s = narrow(path.data(), static_cast<int>(n));
    std::size_t slash = s.find_last_of("\\/");
    if (slash == std::string::npos)
        return {};
    s.replace(slash + 1, std::string::npos, name + ".exe");
    DWORD attributes = GetFileAttributesW(widen(s).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {};
    return s;
}

std::vector<std::string> shell_command(const std::string& command) {
    return {"cmd.exe", "/d", "/s", "/c", command};
}

} // namespace diagpipe
