// diagpipe-dump's output forms, parsed back, and its code-page conversion.

#include "dump/dump.h"
#include "dump/json_text.h"
#include "support/memory_dump.h"
#include "support/memory_platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace diagpipe::dump {
namespace {

using nlohmann::json;

const std::string sample_input = "C:\\SRC\\MAIN.ASM(12) : error E100: undefined\r\n"
                                 "C:\\SRC\\MAIN.ASM(30): Warning W2: extra\r\n"
                                 "io asm.c(7) : error E1: caf\xE9 (x)\r\n";

TEST(run_dump, text_lines_pass_bytes_through) {
    auto d = dump(test::filter_bytes(sample_input), output_format::text);
    EXPECT_EQ(d.status, exit_sound);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out, "C:\\SRC\\MAIN.ASM:12:1: error E100: undefined\n"
                     "C:\\SRC\\MAIN.ASM:30:1: warning W2: extra\n"
                     "io asm.c:7:1: error E1: caf\xE9 (x)\n");
}

TEST(run_dump, jsonl_objects_hold_every_field) {
    SKIP_WITHOUT_CODE_PAGES();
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

// A message of the empty name carries no file in the forms that can say
// so, and shows as plain text in the text form; SARIF, whose readers want a
// place for every result, puts it in a file that no checkout holds.
TEST(run_dump, message_without_a_file_carries_none) {
    std::string stream = test::filter_bytes("**Fatal** Out of memory\r\n");
    json result = json::parse(dump(stream, output_format::sarif).out)["runs"][0]["results"][0];
    EXPECT_EQ(result["level"], "warning");
    EXPECT_EQ(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], no_file_name);
    EXPECT_EQ(result["ruleId"], "diagpipe-message");
    EXPECT_EQ(dump(stream, output_format::text).out, "Out of memory\n");
    EXPECT_EQ(dump(stream, output_format::jsonl).out,
              "{\"line\":1,\"column\":1,\"message\":\"Out of memory\"}\n");
    EXPECT_EQ(dump(stream, output_format::github).out, "::warning::Out of memory\n");
}

TEST(run_dump, sarif_names_rules_tool_and_outcome) {
    auto d = dump(test::filter_bytes(sample_input + "a.asm(9) : error: no code\r\n"),
                  output_format::sarif);
    ASSERT_EQ(d.status, exit_sound);
    json run = json::parse(d.out)["runs"][0];
    std::vector<std::string> rule_ids;
    for (const json& r : run["results"])
        rule_ids.push_back(r["ruleId"]);
    EXPECT_EQ(rule_ids, (std::vector<std::string>{"E100", "W2", "E1", "diagpipe-error"}));
    const json& driver = run["tool"]["driver"];
    EXPECT_EQ(driver["version"], "0.2.0");
    std::vector<std::string> rules;
    for (const json& r : driver["rules"])
        rules.push_back(r["id"]);
    EXPECT_EQ(rules, rule_ids); // each listed once, in order of first use
    EXPECT_EQ(run["invocations"][0]["executionSuccessful"], true);
    EXPECT_FALSE(run["invocations"][0].contains("toolExecutionNotifications"));
}

// A broken stream still gives a whole log, which says that the run failed
// and why.
TEST(run_dump, sarif_of_a_broken_stream_says_so) {
    std::string stream = test::filter_bytes(sample_input);
    auto d = dump(stream.substr(0, stream.size() - 10), output_format::sarif);
    EXPECT_EQ(d.status, exit_bad_stream);
    json run = json::parse(d.out)["runs"][0];
    EXPECT_EQ(run["results"].size(), 2U);
    const json& invocation = run["invocations"][0];
    EXPECT_EQ(invocation["executionSuccessful"], false);
    EXPECT_EQ(invocation["toolExecutionNotifications"][0]["level"], "error");
    EXPECT_EQ(invocation["toolExecutionNotifications"][0]["message"]["text"], d.err);
    EXPECT_NE(d.err.find("offset "), std::string::npos);
}

TEST(to_utf8, converts_code_pages) {
    SKIP_WITHOUT_CODE_PAGES();
#ifdef _WIN32
    // Windows' code page 932 has characters of its own for these (seen
    // under Wine): 0xFF a private-use one, a cut-off lead byte its default.
    const char* shift_jis_expected = "a\xE3\x81\x82\xEF\xA3\xB3z\xE3\x83\xBB";
#else
    const char* shift_jis_expected = "a\xE3\x81\x82\xEF\xBF\xBDz\xEF\xBF\xBD";
#endif
    struct {
        const char* encoding;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"latin1", "\xE9\xFC", "\xC3\xA9\xC3\xBC"},
        {"cp437", "\x82\xC4\xDB", "\xC3\xA9\xE2\x94\x80\xE2\x96\x88"}, // e-acute, box line, block
        {"cp850", "\x82\x9B", "\xC3\xA9\xC3\xB8"},                     // e-acute, o-slash
        {"UTF-8", "\xC3\xA9\xFF", "\xC3\xA9\xFF"},    // kept; the JSON writer replaces
        {"ascii", "a\xE9z", "a\xEF\xBF\xBDz"},        // unmapped byte becomes U+FFFD
        {"1252", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"}, // a code-page number: euro, e-acute
        // A multibyte code page goes through the system's converter whole:
        // a hiragana letter, then a byte it does not map, then one cut off.
        {"SHIFT_JIS", "a\x82\xA0\xFFz\x82", shift_jis_expected},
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

namespace diagpipe::dump {
namespace {

// Every form gives the same output however the input arrives.
TEST(run_dump, output_does_not_depend_on_how_input_arrives) {
    SKIP_WITHOUT_CODE_PAGES();
    std::string stream = test::filter_bytes(sample_input);
    for (auto format : {output_format::text, output_format::jsonl, output_format::sarif}) {
        auto whole = dump(stream, format, "cp850");
        ASSERT_EQ(whole.status, exit_sound);
        for (std::size_t piece : {1, 2, 7, 64}) {
            auto split = dump(stream, format, "cp850", false, piece);
            EXPECT_EQ(split.status, exit_sound);
            EXPECT_EQ(split.out, whole.out) << "piece " << piece;
        }
    }
}

// A host watching a build sees each message before the stream has ended.
TEST(run_dump, messages_are_written_as_the_stream_arrives) {
    std::string stream = test::filter_bytes(sample_input);
    dump_options options;
    memory_streams io(stream, 40);
    std::string err;
    ASSERT_EQ(run_dump(options, io, err), exit_sound);
    ASSERT_FALSE(io.read_at_write.empty());
    EXPECT_LT(io.read_at_write.front(), stream.size());
    EXPECT_EQ(io.out.substr(0, io.out.find('\n')), "C:\\SRC\\MAIN.ASM:12:1: error E100: undefined");
}

TEST(run_dump, failed_write_is_reported) {
    dump_options options;
    memory_streams io(test::filter_bytes(sample_input), input_block_size);
    io.fail_writes = true;
    std::string err;
    EXPECT_EQ(run_dump(options, io, err), exit_usage);
    EXPECT_EQ(err, "standard output: " + std::string(std::strerror(ENOSPC)));
}

// An interrupted read or write is made again; a write that takes nothing
// is a failure, and says so with an error of its own rather than none.
TEST(run_dump, interrupted_calls_go_on_and_empty_writes_fail) {
    dump_options options;
    memory_streams plain(test::filter_bytes(sample_input), 7);
    std::string err;
    ASSERT_EQ(run_dump(options, plain, err), exit_sound);
    ASSERT_FALSE(plain.out.empty());
    for (int every : {2, 3}) {
        memory_streams io(test::filter_bytes(sample_input), 7);
        io.interrupt_every = every;
        EXPECT_EQ(run_dump(options, io, err), exit_sound) << every;
        EXPECT_EQ(io.out, plain.out) << every;
    }
    memory_streams stuck(test::filter_bytes(sample_input), input_block_size);
    stuck.writes_move_nothing = true;
    EXPECT_EQ(run_dump(options, stuck, err), exit_usage);
    EXPECT_EQ(err, "standard output: " + std::string(std::strerror(EIO)));
}

TEST(run_dump, column_zero_is_a_defect) {
    std::string stream("ZQ#PIP#OK\0\x01\x0c\0\0\0col zero\0\x7F", 25);
    auto d = dump(stream, output_format::text, "utf-8", true);
    EXPECT_EQ(d.status, exit_bad_stream);
    EXPECT_EQ(d.err, "bad stream: offset 13: found column 0, expected 1 or more");
}

// JSON strings escape what they must and keep every other byte of UTF-8.
// Short numbers are written in place when the block has room for four
// digits, and the general way otherwise: each length of number, with the
// block's end at each place around it.
TEST(output, numbers_of_every_length_at_the_block_end) {
    const unsigned long numbers[] = {0,
                                     7,
                                     10,
                                     42,
                                     99,
                                     100,
                                     505,
                                     999,
                                     1000,
                                     4096,
                                     9999,
                                     10000,
                                     65535,
                                     99999,
                                     100000,
                                     4294967295,
                                     std::numeric_limits<unsigned long>::max()};
    for (unsigned long n : numbers) {
        for (std::size_t room_left = 0; room_left <= 6; ++room_left) {
            memory_streams io("", 1);
            output out(io);
            std::string fill(output::block_size - room_left, '.');
            out.put(fill);
            out.put_number(n);
            out.put('|');
            ASSERT_TRUE(out.flush());
            EXPECT_EQ(io.out, fill + std::to_string(n) + "|") << n << ", room " << room_left;
        }
    }
}

// Text and JSON Lines write a message in place when the block has room
// for its longest form, and piece by piece otherwise: with the block's end
// at every place in and around a message, the bytes are the same.  Numbers
// too large for the quick way take the general one.
TEST(formatter, messages_at_every_room_left) {
    std::string error;
    auto enc = to_utf8::open("utf-8", error);
    ASSERT_TRUE(enc);
    const message_view messages[] = {
        {"SRC\\MAIN.ASM", false, 65535, 65535, "error E1: x", 12},
        {"A.ASM", false, 12345, 1, "warning", 5},
        {"", false, 7, 99, "no file \"here\"", 0},
        {"B.ASM", false, 100000, 4294967295U, "big numbers", 5},
        {"C.ASM", false, 7, 100000, "a big column", 5},
    };
    for (output_format form : {output_format::text, output_format::jsonl}) {
        for (const message_view& m : messages) {
            auto whole = [&](std::size_t room_left) {
                memory_streams io("", 1);
                output out(io);
                out.put(std::string(output::block_size - room_left, '.'));
                make_formatter(form, *enc, {})->message(out, m);
                out.put('|');
                EXPECT_TRUE(out.flush());
                return io.out.substr(output::block_size - room_left);
            };
            std::string want = whole(output::block_size);
            for (std::size_t room_left = 0; room_left <= want.size() + 20; ++room_left)
                EXPECT_EQ(whole(room_left), want) << m.text << ", room " << room_left;
        }
    }
}

TEST(put_json_string, escapes_and_replaces) {
    struct {
        std::string in;
        std::string json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\x01\x1F\x7F", "\"\\t\\u0001\\u001f\x7F\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        // Eight bytes are looked at once: a control byte or quote among them.
        {"abcdefg\x01hijklmno", "\"abcdefg\\u0001hijklmno\""},
        {"abcdefgh\x1Bijklmno", "\"abcdefgh\\u001bijklmno\""},
        {"abc\"defghijk\\lmnop", "\"abc\\\"defghijk\\\\lmnop\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""}, // overlong: each byte replaced
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // surrogate
        {"\xE2\x82x", "\"\xEF\xBF\xBDx\""}, // cut sequence: one replacement
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // > U+10FFFF
        {"end\xE2", "\"end\xEF\xBF\xBD\""},
        // Bytes that need care behind a sequence that is kept.
        {"\xC3\xA9\"\x01", "\"\xC3\xA9\\\"\\u0001\""},
    };
    for (const auto& c : cases) {
        memory_streams io("", 1);
        output out(io);
        put_json_string(out, c.in);
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(io.out, c.json) << c.in;
        // A JSON parser of others takes it.
        EXPECT_TRUE(json::accept(io.out)) << c.in;
    }
    // The edges of each range of lead and second bytes: the first and last
    // sequences of each length, and the first byte outside each bound.
    const std::string kept[] = {
        "\xC2\x80",     "\xDF\xBF",     "\xE0\xA0\x80",     "\xEC\xBF\xBF",     "\xED\x9F\xBF",
        "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF3\xBF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
    const std::string replaced[] = {"\xC1\xBF",         "\xE0\x9F\xBF",     "\xED\xA0\x80",
                                    "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                    "\xC2\x7F",         "\xC2\xC0",         "\xE1\x80\xC0"};
    for (const std::string& seq : kept) {
        std::string made;
        append_well_formed(made, "a" + seq + "b");
        EXPECT_EQ(made, "a" + seq + "b");
        memory_streams io("", 1);
        output out(io);
        put_json_string(out, "a" + seq + "b");
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(io.out, "\"a" + seq + "b\"");
    }
    for (const std::string& seq : replaced) {
        std::string made;
        append_well_formed(made, "a" + seq + "b");
        EXPECT_NE(made.find("\xEF\xBF\xBD"), std::string::npos) << made;
        EXPECT_EQ(made.find(seq), std::string::npos) << made;
    }
}

} // namespace
} // namespace diagpipe::dump

namespace diagpipe::dump {
namespace {

TEST(artifact_uri, escapes_and_marks_file_uris) {
    struct {
        std::string name;
        std::string uri;
    } cases[] = {
        {"main.asm", "main.asm"},
        {"caf\xC3\xA9[1].asm", "caf%C3%A9%5B1%5D.asm"}, // escapes with hex letters
        {"C:/SRC/X.ASM", "file:///C:/SRC/X.ASM"},
        {"C:\\SRC\\X.ASM", "file:///C:/SRC/X.ASM"},
        {"c:\\a:b.asm", "file:///c:/a%3Ab.asm"},
        {"SRC\\IO ASM.ASM", "SRC/IO%20ASM.ASM"},
        // A relative name's colons are escaped: no reader takes C: for a scheme.
        {"C:REL.ASM", "C%3AREL.ASM"},
        {"dir:1:2:x.asm", "dir%3A1%3A2%3Ax.asm"},
        {"\\\\SERVER\\SHARE\\NET.ASM", "file://SERVER/SHARE/NET.ASM"},
        {"//SERVER/SHARE/A.ASM", "file://SERVER/SHARE/A.ASM"},
        {"/home/u/a b.asm", "file:///home/u/a%20b.asm"},
        {"a#b%c?d.asm", "a%23b%25c%3Fd.asm"},
        {"../up/x.asm", "../up/x.asm"},
        {"9:/x.asm", "9%3A/x.asm"}, // a drive is a letter
        {"/", "file:///"},
        {"//", "file://"},
        {"C:\\", "file:///C:/"},
        {"a/b.asm", "a/b.asm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(artifact_uri(c.name), c.uri) << c.name;
    // Names that end where memory goes on: what lies behind is not theirs.
    const std::string two = "//";
    EXPECT_EQ(artifact_uri(std::string_view(two).substr(0, 1)), "file:///");
    const std::string drive = "C:/x";
    EXPECT_EQ(artifact_uri(std::string_view(drive).substr(0, 2)), "C%3A");
}

TEST(result_level, only_a_leading_severity_word_counts) {
    struct {
        const char* text;
        const char* level;
    } cases[] = {
        {"error E100: x", "error"}, {"warning W1: y", "warning"},
        {"errors", "error"},        {"fatal error A1000: x", "error"},
        {"fatal: boom", "error"},   {"Internal error", ""},
        {"note: error", ""},        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result_level(c.text), c.level) << c.text;
}

// A stream made by hand may carry any column; the forms show it as it is.
TEST(run_dump, forms_show_the_column_as_it_stands) {
    std::string stream("ZQ#PIP#OK\0\0A\0\x01\x05\0\x02\0t\0\x7F", 22);
    EXPECT_EQ(dump(stream, output_format::text).out, "A:5:2: t\n");
    EXPECT_EQ(dump(stream, output_format::jsonl).out,
              "{\"file\":\"A\",\"line\":5,\"column\":2,\"message\":\"t\"}\n");
    json log = json::parse(dump(stream, output_format::sarif).out);
    EXPECT_EQ(
        log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["startColumn"],
        2);
}

// The common text is copied into the output block as it is scanned, sixteen
// bytes a step; the general way takes over at a byte that needs care or
// when the block has too little room.  Both must give the same bytes: each
// length around the steps, a byte that needs care at each place, and room
// for the text or just short of it.
TEST(put_json_string, gives_the_same_bytes_at_every_length_place_and_room) {
    const std::string cares[] = {"\"", "\\", "\x01", "\xC3\xA9", "\xFF", "\x7F"};
    auto check = [](const std::string& text, std::size_t room_left) {
        std::string want;
        append_json_string(want, text);
        // Plain bytes behind the text, which a scan that reads past it would
        // take for the text's own.
        std::unique_ptr<char[]> bytes(new char[text.size() + 16]);
        std::memcpy(bytes.get(), text.data(), text.size());
        std::memset(bytes.get() + text.size(), 'z', 16);
        memory_streams io("", 1);
        output out(io);
        std::string fill(output::block_size - room_left, '.');
        out.put(fill);
        put_json_string(out, {bytes.get(), text.size()});
        out.put('|');
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(io.out, fill + want + "|") << text.size() << " bytes, room " << room_left;
    };
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string plain;
        for (std::size_t i = 0; i < n; ++i)
            plain += static_cast<char>('a' + i % 26);
        // The quick way needs room for the text, its quotes and sixteen more.
        // Every room up to what the quick way asks, so that a store past
        // the block's end shows in a build that checks memory.
        check(plain, 0);
        check(plain, output::block_size);
        for (std::size_t room = n + 1; room <= n + 18; ++room)
            check(plain, room);
        for (const std::string& care : cares) {
            for (std::size_t at = 0; at <= n; ++at) {
                std::string text = plain;
                text.insert(at, care);
                check(text, output::block_size);
            }
            check(plain + care, plain.size() + care.size() + 18);
        }
    }
    // Names and notices are made well-formed apart, sixteen bytes a step:
    // a sequence, and a byte that is none, at each place, with ASCII runs
    // behind them of every length around one and two steps.
    for (std::size_t at = 0; at <= 40; ++at) {
        for (std::size_t tail = 0; tail <= 34; ++tail) {
            std::string before(at, 'a');
            std::string after(tail, 'b');
            std::string made;
            append_well_formed(made, before + "\xC3\xA9" + after);
            EXPECT_EQ(made, before + "\xC3\xA9" + after) << at << " " << tail;
            made.clear();
            append_well_formed(made, before + "\xFF" + after);
            EXPECT_EQ(made, before + "\xEF\xBF\xBD" + after) << at << " " << tail;
        }
    }
    // A sequence cut by the text's end, the rest of it in memory behind:
    // the rest is not the text's, so the cut part is replaced.
    const std::string whole = "abc\xC3\xA9";
    memory_streams io("", 1);
    output out(io);
    put_json_string(out, std::string_view(whole).substr(0, 4));
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(io.out, "\"abc\xEF\xBF\xBD\"");
}

} // namespace
} // namespace diagpipe::dump

namespace diagpipe::dump {
namespace {

TEST(rule_id, takes_the_diagnostics_own_code) {
    struct {
        const char* text;
        const char* rule;
    } cases[] = {
        {"error E100: undefined", "E100"},
        {"warning W200: extra", "W200"},
        {"error C2065 something", "C2065"},
        {"error 42", "42"},
        {"error: no code", "diagpipe-error"},
        {"error undefined symbol", "diagpipe-error"}, // a word without a digit
        {"error E1x-2: odd", "diagpipe-error"},       // not ended by ':' or a space
        {"errors E1: x", "diagpipe-error"},
        {"fatal error A1000: cannot open", "A1000"},
        {"fatal F1: x", "F1"},
        {"fatal error: 'missing.h' file not found", "diagpipe-error"},
        {"warning  W1: two spaces", "diagpipe-warning"},
        // Letters and digits are ASCII's: each end of each range, and the
        // bytes just outside them.
        {"error az09AZ: x", "az09AZ"},
        {"error 1`: x", "diagpipe-error"},
        {"error 1{: x", "diagpipe-error"},
        {"error 1@: x", "diagpipe-error"},
        {"error 1[: x", "diagpipe-error"},
        {"error /1: x", "diagpipe-error"},
        {"error \xC3\x89"
         "1: x",
         "diagpipe-error"},
        {"Undefined symbol: FOO", "diagpipe-message"},
        {"", "diagpipe-message"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_id(c.text), c.rule) << c.text;
    EXPECT_EQ(rule_id(" E12: a space first"), "diagpipe-message");
    // Texts that end where memory goes on: what lies behind is not theirs.
    const std::string longer = "error E12: x";
    EXPECT_EQ(rule_id(std::string_view(longer).substr(0, 5)), "diagpipe-error");
    const std::string odd_end = "error E12-y";
    EXPECT_EQ(rule_id(std::string_view(odd_end).substr(0, 8)), "E1");
}

// Workflow commands escape what would end or split them.
TEST(run_dump, github_commands_escape_names_and_texts) {
    SKIP_WITHOUT_CODE_PAGES();
    struct {
        std::string name;
        std::string text;
        std::string command;
    } cases[] = {
        {"A.ASM", "error E1: x", "::error file=A.ASM,line=5,col=1::error E1: x"},
        {"A.ASM", "warning W1: y", "::warning file=A.ASM,line=5,col=1::warning W1: y"},
        {"A.ASM", "Bad value", "::warning file=A.ASM,line=5,col=1::Bad value"},
        {"A.ASM", "fatal error A1: z", "::error file=A.ASM,line=5,col=1::fatal error A1: z"},
        {"C:\\a,b.asm", "error: 50% done, a:b",
         "::error file=C%3A\\a%2Cb.asm,line=5,col=1::error: 50%25 done, a:b"},
        {":a.asm", "%b", "::warning file=%3Aa.asm,line=5,col=1::%25b"}, // at the front
        {"d\xE9j\xE0.asm", "caf\xE9",
         "::warning file=d\xC3\xA9j\xC3\xA0.asm,line=5,col=1::caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string stream("ZQ#PIP#OK\0\0", 11);
        stream += c.name + std::string("\0\x01\x05\0\x01\0", 6) + c.text + std::string("\0\x7F", 2);
        auto d = dump(stream, output_format::github, "latin1");
        EXPECT_EQ(d.status, exit_sound);
        EXPECT_EQ(d.out, c.command + "\n") << c.name;
    }
    // Invalid UTF-8 under the default encoding becomes U+FFFD.
    std::string stream("ZQ#PIP#OK\0\x01\x05\0\x01\0\xFFx\0\x7F", 20);
    EXPECT_EQ(dump(stream, output_format::github).out, "::warning::\xEF\xBF\xBDx\n");
}

} // namespace
} // namespace diagpipe::dump
