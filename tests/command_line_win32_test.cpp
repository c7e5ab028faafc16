// The command line a build is started with on Windows: the words come back
// whole from the system's own parser of command lines.

#include "platform/process.h"
#include "platform/wide_text_win32.h"

#include <gtest/gtest.h>
#include <shellapi.h>

namespace diagpipe {
namespace {

// The words the system takes the line apart into, after a program name.
std::vector<std::wstring> taken_apart(const std::wstring& line) {
    int n = 0;
    wchar_t** words = CommandLineToArgvW((L"prog.exe " + line).c_str(), &n);
    std::vector<std::wstring> out;
    for (int i = 1; words != nullptr && i < n; ++i)
        out.emplace_back(words[i]);
    LocalFree(words);
    return out;
}

TEST(command_line, each_word_comes_back_whole) {
    struct {
        std::vector<std::string> argv;
        std::wstring line;
    } cases[] = {
        {{"nasm", "-Xvc", "main.asm"}, L"nasm -Xvc main.asm"},
        {{"build tool.exe", "a b"}, L"\"build tool.exe\" \"a b\""},
        {{"x", ""}, L"x \"\""},
        {{"x", "say \"hi\""}, L"x \"say \\\"hi\\\"\""},
        // Backslashes are doubled only where a quote follows them.
        {{"x", "C:\\dir\\"}, L"x C:\\dir\\"},
        {{"x", "C:\\my dir\\"}, L"x \"C:\\my dir\\\\\""},
        {{"x", "a\\\\\"b"}, L"x \"a\\\\\\\\\\\"b\""},
        {{"x", "tab\there"}, L"x \"tab\there\""},
        {{"x", "Ölçü dosyası"}, L"x \"Ölçü dosyası\""},
        {{"cmd.exe", "/d", "/s", "/c", "nmake \"all\" & echo done"},
         L"cmd.exe /d /s /c \"nmake \"all\" & echo done\""},
    };
    for (const auto& c : cases) {
        std::wstring line = command_line(c.argv);
        EXPECT_EQ(line, c.line) << c.argv.back();
        if (c.argv[0] == "cmd.exe")
            continue; // cmd reads its line its own way
        std::vector<std::wstring> want;
        for (const std::string& w : c.argv)
            want.push_back(widen(w));
        EXPECT_EQ(taken_apart(line), want) << c.argv.back();
    }
}

} // namespace
} // namespace diagpipe
