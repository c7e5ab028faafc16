// diagpipe-dump's output forms, parsed back, and its code-page conversion.

#include "dump/dump.h"
#include "support/memory_platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace diagpipe::dump {
namespace {

using nlohmann::json;

const std::string sample_input = "C:\\SRC\\MAIN.ASM(12) : error E100: undefined\r\n"
                                 "C:\\SRC\\MAIN.ASM(30): Warning W2: extra\r\n"
                                 "io asm.c(7) : error E1: caf\xE9 (x)\r\n";

struct dumped {
    int status;
    std::string out;
    std::string err;
};

dumped dump(const std::string& stream, output_format format, const std::string& encoding = "utf-8",
            bool check_only = false) {
    dump_options options;
    options.format = format;
    options.encoding = encoding;
    options.check_only = check_only;
    dumped d;
    d.status =
        run_dump(options, {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()},
                 d.out, d.err);
    return d;
}

TEST(run_dump, text_lines_pass_bytes_through) {
    auto d = dump(test::filter_bytes(sample_input), output_format::text);
    EXPECT_EQ(d.status, exit_sound);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out, "C:\\SRC\\MAIN.ASM:12:1: error E100: undefined\n"
                     "C:\\SRC\\MAIN.ASM:30:1: warning W2: extra\n"
                     "io asm.c:7:1: error E1: caf\xE9 (x)\n");
}

TEST(run_dump, jsonl_objects_hold_every_field) {
    auto d = dump(test::filter_bytes(sample_input), output_format::jsonl, "latin1");
    ASSERT_EQ(d.status, exit_sound);
    std::istringstream lines(d.out);
    std::vector<json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(json::parse(line));
    ASSERT_EQ(objects.size(), 3U);
    EXPECT_EQ(objects[0]["file"], "C:\\SRC\\MAIN.ASM");
    EXPECT_EQ(objects[0]["line"], 12);
    EXPECT_EQ(objects[0]["column"], 1);
    EXPECT_EQ(objects[0]["message"], "error E100: undefined");
    EXPECT_EQ(objects[1]["line"], 30);
    EXPECT_EQ(objects[2]["file"], "io asm.c");
    EXPECT_EQ(objects[2]["message"], "error E1: caf\xC3\xA9 (x)"); // latin1 e-acute
}

TEST(run_dump, sarif_log_has_a_located_result_per_message) {
    auto d = dump(test::filter_bytes(sample_input), output_format::sarif);
    ASSERT_EQ(d.status, exit_sound);
    json log = json::parse(d.out);
    EXPECT_EQ(log["version"], "2.1.0");
    EXPECT_EQ(log["$schema"], "https://json.schemastore.org/sarif-2.1.0.json");
    ASSERT_EQ(log["runs"].size(), 1U);
    const json& run = log["runs"][0];
    EXPECT_EQ(run["tool"]["driver"]["name"], "diagpipe");
    const json& results = run["results"];
    ASSERT_EQ(results.size(), 3U);
    struct {
        const char* uri;
        int line;
        const char* level;
    } expected[] = {{"file:///C:/SRC/MAIN.ASM", 12, "error"},
                    {"file:///C:/SRC/MAIN.ASM", 30, "warning"},
                    {"io%20asm.c", 7, "error"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& loc = results[i]["locations"][0]["physicalLocation"];
        EXPECT_EQ(loc["artifactLocation"]["uri"], expected[i].uri) << i;
        EXPECT_EQ(loc["region"]["startLine"], expected[i].line) << i;
        EXPECT_EQ(loc["region"]["startColumn"], 1) << i;
        EXPECT_EQ(results[i]["level"], expected[i].level) << i;
    }
    // Invalid UTF-8 becomes U+FFFD rather than breaking the document.
    EXPECT_EQ(results[2]["message"]["text"], "error E1: caf\xEF\xBF\xBD (x)");
}

TEST(run_dump, sarif_level_left_out_without_severity_word) {
    auto d = dump(test::filter_bytes("**Fatal** Out of memory\r\n"), output_format::sarif);
    json result = json::parse(d.out)["runs"][0]["results"][0];
    EXPECT_FALSE(result.contains("level"));
    EXPECT_EQ(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "");
}

TEST(to_utf8, converts_code_pages) {
    struct {
        const char* encoding;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"latin1", "\xE9\xFC", "\xC3\xA9\xC3\xBC"},
        {"cp437", "\x82\xC4\xDB", "\xC3\xA9\xE2\x94\x80\xE2\x96\x88"}, // e-acute, box line, block
        {"cp850", "\x82\x9B", "\xC3\xA9\xC3\xB8"},                     // e-acute, o-slash
        {"UTF-8", "\xC3\xA9\xFF", "\xC3\xA9\xFF"}, // kept; the JSON writer replaces
        {"ascii", "a\xE9z", "a\xEF\xBF\xBDz"},     // unmapped byte becomes U+FFFD
    };
    for (const auto& c : cases) {
        std::string error;
        auto enc = to_utf8::open(c.encoding, error);
        ASSERT_TRUE(enc) << c.encoding << ": " << error;
        EXPECT_EQ(enc->convert(c.bytes), c.utf8) << c.encoding;
    }
    std::string error;
    EXPECT_FALSE(to_utf8::open("no-such-code-page", error));
    EXPECT_EQ(error, "unknown encoding 'no-such-code-page'");
}

TEST(run_dump, defects_come_after_the_records_before_them) {
    std::string stream = test::filter_bytes(sample_input);
    std::string cut = stream.substr(0, stream.size() - 10);
    auto d = dump(cut, output_format::text);
    EXPECT_EQ(d.status, exit_bad_stream);
    EXPECT_EQ(d.out, "C:\\SRC\\MAIN.ASM:12:1: error E100: undefined\n"
                     "C:\\SRC\\MAIN.ASM:30:1: warning W2: extra\n");
    EXPECT_EQ(d.err.rfind("bad stream: offset ", 0), 0U) << d.err;
    EXPECT_NE(d.err.find("cut short"), std::string::npos) << d.err;

    auto checked = dump(stream, output_format::text, "utf-8", true);
    EXPECT_EQ(checked.status, exit_sound);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(dump(cut, output_format::jsonl, "utf-8", true).status, exit_bad_stream);
    EXPECT_EQ(dump(stream, output_format::jsonl, "bogus").status, exit_usage);
}

} // namespace
} // namespace diagpipe::dump
