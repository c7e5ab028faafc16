// diagpipe-run on Windows, stopped by Ctrl-C as a console delivers it:
// the build's job ends, the reports are finished with what came before and
// say the run was cut short, and the status is the build's (Windows' code
// for a program that Ctrl-C ended).  Runs the build itself when given
// --build: a line with a message, a line that says it started, then a wait.
// Usage: run_ctrl_c_win32 DIAGPIPE-RUN

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "run_ctrl_c_win32: %s\n", what.c_str());
    return 1;
}

std::wstring widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

int build() {
    std::fputs("A.ASM(1) : error E1: before\r\nstarted\r\n", stdout);
    std::fflush(stdout);
    Sleep(120000);
    std::fputs("B.ASM(2) : error E2: never\r\n", stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--build")
        return build();
    if (argc != 2)
        return fail("usage: run_ctrl_c_win32 DIAGPIPE-RUN");
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0)
        return fail("cannot find this program");
    std::string sarif = "ctrl-c.sarif";
    DeleteFileA(sarif.c_str());

    // A console to send Ctrl-C through, when this process was started
    // without one (from a pipe, under Wine); diagpipe-run shares it.
    FreeConsole();
    if (!AllocConsole())
        return fail("cannot make a console: " + std::to_string(GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &sa, 0))
        return fail("cannot make a pipe");
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    std::string line = "\"" + std::string(argv[1]) + "\" --no-github --sarif " + sarif + " -- \"" +
                       self + "\" --build";
    std::wstring wide = widen(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // Its handler is to be the one that counts: Ctrl-C not ignored there.
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return fail("cannot start diagpipe-run");
    CloseHandle(out_write);
    // This process sits out the Ctrl-C it sends; set only now, as children
    // inherit the setting.
    SetConsoleCtrlHandler(nullptr, TRUE);

    // Waits for the build to say it started: the event comes while it runs.
    std::string seen;
    char buf[4096];
    DWORD got = 0;
    while (seen.find("started") == std::string::npos) {
        if (!ReadFile(out_read, buf, sizeof buf, &got, nullptr) || got == 0)
            return fail("diagpipe-run's output ended before the build started: " + seen);
        seen.append(buf, got);
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return fail("GenerateConsoleCtrlEvent failed with " + std::to_string(GetLastError()));
    while (ReadFile(out_read, buf, sizeof buf, &got, nullptr) && got > 0)
        seen.append(buf, got);
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        return fail("diagpipe-run did not end after Ctrl-C");
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (code != 0xC000013AU)
        return fail("status " + std::to_string(code) + ", not the build's ended by Ctrl-C");
    if (seen.find("never") != std::string::npos)
        return fail("the build went on after Ctrl-C");
    std::string report = read_file(sarif);
    if (report.find("\"executionSuccessful\": false") == std::string::npos ||
        report.find("cut short") == std::string::npos ||
        report.find("error E1: before") == std::string::npos)
        return fail("the SARIF report does not say the run was cut short: " + report);
    std::puts("Ctrl-C: the build's job ended, the report finished and cut short");
    return 0;
}
