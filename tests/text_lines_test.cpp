// The lines of a source file, as diagpipe-lsp reads them to clamp a
// diagnostic's range: without their line ends, whole, within a size bound.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace diagpipe {
namespace {

std::string write_temp(const std::string& name, const std::string& bytes) {
    std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST(read_line_texts, splits_at_lf_and_cr_lf_only) {
    struct {
        const char* bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},
        {"x", {"x"}},
        {"x\n", {"x", ""}},
        {"a\r\nbc\n\nd", {"a", "bc", "", "d"}},
        {"\r\n\r\n", {"", "", ""}},
        {"a\rb\n\r", {"a\rb", "\r"}}, // a CR without its LF stays
        {"ab\r\r\n", {"ab\r", ""}},
    };
    for (const auto& c : cases) {
        std::string path = write_temp("diagpipe-text-lines.txt", c.bytes);
        std::vector<std::string> lines = {"left over"};
        EXPECT_TRUE(read_line_texts(path, 1000, lines)) << c.bytes;
        EXPECT_EQ(lines, c.lines) << c.bytes;
        std::filesystem::remove(path);
    }
}

TEST(read_line_texts, refuses_a_file_past_the_bound_or_missing) {
    std::string path = write_temp("diagpipe-text-bound.txt", "abc\ndef\n"); // 8 bytes
    std::vector<std::string> lines;
    EXPECT_TRUE(read_line_texts(path, 8, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", ""}));
    EXPECT_FALSE(read_line_texts(path, 7, lines));
    EXPECT_TRUE(lines.empty());
    std::filesystem::remove(path);
    lines = {"left over"};
    EXPECT_FALSE(read_line_texts(path, 1000, lines));
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace diagpipe
