// Reads a source file's lines for diagpipe-lsp, which clamps a
// diagnostic's range to the line it names.

#include "platform/process.h"

#include <cstdio>

#ifdef _WIN32
#include "platform/wide_text_win32.h"
#endif

namespace diagpipe {

namespace {

std::FILE* open_for_reading(const std::string& path) {
#ifdef _WIN32
    // Names are UTF-8 here; the C runtime's fopen would take them in the
    // ANSI code page.
    return _wfopen(widen(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

} // namespace

bool read_line_texts(const std::string& path, std::size_t max_bytes,
                     std::vector<std::string>& lines) {
    lines.clear();
    std::FILE* f = open_for_reading(path);
    if (f == nullptr)
        return false;
    std::string line;
    std::size_t total = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (++total > max_bytes) {
            (void)std::fclose(f);
            lines.clear();
            return false;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    lines.push_back(std::move(line));
    (void)std::fclose(f); // read-only: nothing is lost if closing fails
    return true;
}

} // namespace diagpipe
