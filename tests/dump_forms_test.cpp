// What every form of diagpipe-dump must get right alike: numbers, ill-formed
// UTF-8, line ends a code page makes, the SARIF rule cap, and failures of
// its own input and output.

#include "dump/dump.h"
#include "dump/formats.h"
#include "support/memory_dump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace diagpipe::dump {
namespace {

using nlohmann::json;

const std::string& signature = stream_signature;

std::vector<json> json_lines(const std::string& out) {
    std::vector<json> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(json::parse(line));
    return objects;
}

const std::vector<output_format> utf8_forms = {output_format::jsonl, output_format::sarif,
                                               output_format::github};

// Digits in every position: a slip in the number writer that turns 123 into
// 132, or 10 into ':', shows here.
TEST(run_dump, numbers_in_every_form) {
    const unsigned numbers[] = {1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 12345, 65535};
    std::string stream = signature + file_record("A.ASM");
    std::vector<std::pair<unsigned, unsigned>> places;
    for (unsigned i = 0; i < std::size(numbers); ++i) {
        // Each line with a column from the other end of the table.
        places.emplace_back(numbers[i], numbers[std::size(numbers) - 1 - i]);
        stream += message_record(places.back().first, "error x", places.back().second);
    }
    stream += "\x7F";

    std::istringstream text(dump(stream, output_format::text).out);
    auto objects = json_lines(dump(stream, output_format::jsonl).out);
    json results = json::parse(dump(stream, output_format::sarif).out)["runs"][0]["results"];
    std::istringstream github(dump(stream, output_format::github).out);
    ASSERT_EQ(objects.size(), places.size());
    ASSERT_EQ(results.size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        auto [line, column] = places[i];
        std::string at = std::to_string(line) + ":" + std::to_string(column);
        std::string got;
        std::getline(text, got);
        EXPECT_EQ(got, "A.ASM:" + at + ": error x");
        EXPECT_EQ(objects[i]["line"], line) << at;
        EXPECT_EQ(objects[i]["column"], column) << at;
        const json& region = results[i]["locations"][0]["physicalLocation"]["region"];
        EXPECT_EQ(region["startLine"], line) << at;
        EXPECT_EQ(region["startColumn"], column) << at;
        std::getline(github, got);
        EXPECT_EQ(got, "::error file=A.ASM,line=" + std::to_string(line) +
                           ",col=" + std::to_string(column) + "::error x");
    }
}

// Text and JSON Lines write a message in place when the output block has
// room for it, and piece by piece when it has not.  Through a whole run,
// messages of many sizes, names and numbers meet the block's end at many
// places, and the result is the same as a message at a time.
TEST(run_dump, messages_across_the_output_blocks_end) {
    std::string stream = signature;
    std::string text_form;
    std::vector<std::tuple<unsigned, unsigned, std::string, std::string>> expected;
    std::string file;
    for (unsigned i = 0; i < 6000; ++i) {
        if (i % 7 == 0) {
            file.assign(1, 'F');
            file.append(i % 40, 'n');
            file += ".ASM";
            stream += file_record(file);
        }
        unsigned line = (i * 7919) % 65535 + 1;
        unsigned column = i % 3 == 0 ? 1 : (i * 104729) % 65535 + 1;
        std::string text = "error x" + std::string(i % 121, static_cast<char>('a' + i % 26));
        stream += message_record(line, text, column);
        text_form +=
            file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + text + "\n";
        expected.emplace_back(line, column, file, text);
    }
    stream += "\x7F";
    EXPECT_EQ(dump(stream, output_format::text).out, text_form);
    auto objects = json_lines(dump(stream, output_format::jsonl).out);
    ASSERT_EQ(objects.size(), expected.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& [line, column, name, text] = expected[i];
        EXPECT_EQ(objects[i],
                  json({{"file", name}, {"line", line}, {"column", column}, {"message", text}}))
            << i;
    }
}

// Ill-formed UTF-8 becomes U+FFFD, one for each maximal ill-formed part, in
// names and texts of every form that writes UTF-8; behind sixteen plain
// bytes too, where the wide scan runs.
TEST(run_dump, ill_formed_utf8_becomes_replacement_in_every_form) {
    const std::string r = "\xEF\xBF\xBD";
    struct {
        const char* what;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"overlong E0 80", "\xE0\x80\x80", r + r + r},
        {"overlong E0 9F", "\xE0\x9F\xBF", r + r + r},
        {"overlong C0", "\xC0\xAF", r + r},
        {"overlong C1", "\xC1\xBF", r + r},
        {"surrogate ED A0", "\xED\xA0\x80", r + r + r},
        {"surrogate ED BF", "\xED\xBF\xBF", r + r + r},
        {"lone continuation", "\x80x\xBF", r + "x" + r},
        {"truncated three", "\xE2\x82x", r + "x"},
        {"truncated four", "\xF0\x9F\x98y", r + "y"},
        {"truncated at the end", "z\xF0\x9F", "z" + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"well-formed kept", "\xE2\x82\xAC\xF4\x8F\xBF\xBF\xED\x9F\xBF",
         "\xE2\x82\xAC\xF4\x8F\xBF\xBF\xED\x9F\xBF"},
    };
    const std::string plain = "0123456789abcdef";
    for (const auto& c : cases) {
        for (const std::string& before : {std::string(), plain}) {
            std::string text = before + c.bytes;
            std::string want = before + c.utf8;
            std::string stream = signature + file_record(text) + message_record(1, text) + "\x7F";
            std::string what = std::string(c.what) + (before.empty() ? "" : " behind plain bytes");

            json object = json::parse(dump(stream, output_format::jsonl).out);
            EXPECT_EQ(object["file"], want) << what;
            EXPECT_EQ(object["message"], want) << what;

            json result =
                json::parse(dump(stream, output_format::sarif).out)["runs"][0]["results"][0];
            EXPECT_EQ(result["message"]["text"], want) << what;
            std::string uri = artifact_uri(want);
            EXPECT_EQ(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], uri)
                << what;

            std::string command = dump(stream, output_format::github).out;
            EXPECT_EQ(command, "::warning file=" + want + ",line=1,col=1::" + want + "\n") << what;
        }
    }
}

// A code page that maps a byte to LF or CR (EBCDIC's 0x25 is LF, its 0x0D
// CR) must not let it end a line of the output or break a URI.
TEST(run_dump, line_ends_from_a_code_page_stay_escaped) {
    SKIP_WITHOUT_CODE_PAGES();
    std::string name = "\xC1\x25\xC2";                 // A, LF, B
    std::string text = "\x85\x99\x99\x25\x96\x99\x0D"; // "err", LF, "or", CR
    // The stream cannot carry a CR byte itself; the code page makes one.
    std::string stream = signature + file_record(name) +
                         message_record(3, text.substr(0, text.size() - 1) + "\x25") + "\x7F";
    for (output_format form : utf8_forms) {
        auto d = dump(stream, form, "IBM037");
        ASSERT_EQ(d.status, exit_sound) << d.err;
        if (form == output_format::jsonl) {
            EXPECT_EQ(std::count(d.out.begin(), d.out.end(), '\n'), 1);
            json object = json::parse(d.out);
            EXPECT_EQ(object["file"], "A\nB");
            EXPECT_EQ(object["message"], "err\nor\n");
        } else if (form == output_format::sarif) {
            json result = json::parse(d.out)["runs"][0]["results"][0];
            EXPECT_EQ(result["message"]["text"], "err\nor\n");
            EXPECT_EQ(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                      "A%0AB");
        } else {
            EXPECT_EQ(d.out, "::warning file=A%0AB,line=3,col=1::err%0Aor%0A\n");
        }
    }
}

// A text without a severity word takes the plain level wherever a level
// shows: SARIF's level and its rule's, GitLab's severity, the workflow
// command, the counts and what the cap leaves out; texts with a word keep
// theirs, and the forms without a level are the same whatever it is.
TEST(run_dump, the_plain_level_in_every_form) {
    // Without a file and empty, then a file with each kind of text.
    std::string stream = signature + message_record(1, "Out of memory") + file_record("A.ASM") +
                         message_record(2, "error E1: x") + message_record(3, "warning W1: y") +
                         message_record(4, "Undefined symbol: FOO") + message_record(5, "") +
                         message_record(6, "note") + "\x7F";
    struct {
        plain_level plain;
        const char* level;    // SARIF's
        const char* severity; // GitLab's
        const char* command;  // GitHub's
        unsigned long long errors, warnings, others;
    } cases[] = {
        {plain_level::error, "error", "major", "::error", 5, 1, 0},
        {plain_level::warning, "warning", "minor", "::warning", 1, 5, 0},
        {plain_level::note, "note", "info", "::notice", 1, 1, 4},
    };
    const bool plain[] = {true, false, false, true, true, true};
    std::string level_free[2];
    for (const auto& c : cases) {
        auto run = [&](output_format form, message_counts* counts = nullptr,
                       unsigned long long max_results = 0) {
            dump_options options;
            options.format = form;
            options.plain = c.plain;
            options.max_results = max_results;
            options.color = form == output_format::text;
            memory_streams io(stream, 9);
            std::string err;
            EXPECT_EQ(run_dump(options, io, err, nullptr, counts), exit_sound) << err;
            return io.out;
        };
        json sarif = json::parse(run(output_format::sarif))["runs"][0];
        json gitlab = json::parse(run(output_format::gitlab));
        std::istringstream github(run(output_format::github));
        ASSERT_EQ(sarif["results"].size(), std::size(plain)) << c.level;
        ASSERT_EQ(gitlab.size(), std::size(plain)) << c.level;
        const char* fixed_level[] = {"", "error", "warning"};
        const char* fixed_severity[] = {"", "major", "minor"};
        const char* fixed_command[] = {"", "::error", "::warning"};
        for (std::size_t i = 0; i < std::size(plain); ++i) {
            std::size_t k = plain[i] ? 0 : i;
            EXPECT_EQ(sarif["results"][i]["level"], plain[i] ? c.level : fixed_level[k])
                << c.level << " " << i;
            EXPECT_EQ(gitlab[i]["severity"], plain[i] ? c.severity : fixed_severity[k])
                << c.level << " " << i;
            std::string line;
            std::getline(github, line);
            std::string want = plain[i] ? c.command : fixed_command[k];
            EXPECT_EQ(line.substr(0, line.find_first_of(" :", 2)), want) << c.level << " " << i;
        }
        // The rule that gathers texts without a word has the plain level.
        for (const json& rule : sarif["tool"]["driver"]["rules"]) {
            if (rule["id"] == "diagpipe-message")
                EXPECT_EQ(rule["defaultConfiguration"]["level"], c.level);
            else
                EXPECT_EQ(rule["defaultConfiguration"]["level"],
                          rule["id"] == "E1" ? "error" : "warning");
        }
        // Counted as shown, and so are those the cap leaves out: the first
        // two messages are kept, the rest counted.
        message_counts counts;
        (void)run(output_format::gitlab, &counts, 2);
        EXPECT_EQ(counts.errors, c.errors) << c.level;
        EXPECT_EQ(counts.warnings, c.warnings) << c.level;
        EXPECT_EQ(counts.others, c.others) << c.level;
        EXPECT_EQ(counts.left_out_errors, c.errors - (c.plain == plain_level::error ? 2 : 1))
            << c.level;
        EXPECT_EQ(counts.left_out_warnings, c.warnings - (c.plain == plain_level::warning ? 1 : 0))
            << c.level;
        EXPECT_EQ(counts.left_out_others, c.others - (c.plain == plain_level::note ? 1 : 0))
            << c.level;
        // The text form (in colour: a text without a word has none to
        // colour) and JSON Lines carry no level.
        std::string text = run(output_format::text);
        std::string jsonl = run(output_format::jsonl);
        EXPECT_NE(text.find("A.ASM:4:1:\033[0m Undefined symbol: FOO\n"), std::string::npos)
            << text;
        if (level_free[0].empty()) {
            level_free[0] = text;
            level_free[1] = jsonl;
        }
        EXPECT_EQ(text, level_free[0]) << c.level;
        EXPECT_EQ(jsonl, level_free[1]) << c.level;
    }
}

// The gate takes the plain level too: a stream whose only messages have no
// severity word fails --fail-on at that level or below it.
TEST(run_dump, the_gate_takes_the_plain_level) {
    std::string stream = signature + file_record("A") + message_record(1, "Bad value") + "\x7F";
    struct {
        plain_level plain;
        fail_level fail_on;
        int status;
    } cases[] = {
        {plain_level::error, fail_level::error, exit_gate},
        {plain_level::error, fail_level::warning, exit_gate},
        {plain_level::error, fail_level::never, exit_sound},
        {plain_level::warning, fail_level::error, exit_sound},
        {plain_level::warning, fail_level::warning, exit_gate},
        {plain_level::note, fail_level::warning, exit_sound},
        {plain_level::note, fail_level::error, exit_sound},
    };
    for (const auto& c : cases) {
        dump_options options;
        options.plain = c.plain;
        options.fail_on = c.fail_on;
        options.check_only = true;
        memory_streams io(stream, 4);
        std::string err;
        EXPECT_EQ(run_dump(options, io, err), c.status)
            << static_cast<int>(c.plain) << " " << static_cast<int>(c.fail_on);
    }
    // The default is a warning, as SARIF's.
    EXPECT_EQ(dump_options{}.plain, plain_level::warning);
    EXPECT_EQ(form_options{}.plain, plain_level::warning);
}

TEST(plain_level_named, takes_sarifs_names_and_information) {
    struct {
        const char* name;
        bool taken;
        plain_level level;
    } cases[] = {
        {"error", true, plain_level::error},    {"warning", true, plain_level::warning},
        {"note", true, plain_level::note},      {"information", true, plain_level::note},
        {"Error", false, plain_level::warning}, {"info", false, plain_level::warning},
        {"none", false, plain_level::warning},  {"never", false, plain_level::warning},
        {"", false, plain_level::warning},      {"warnings", false, plain_level::warning},
    };
    for (const auto& c : cases) {
        plain_level level = plain_level::warning;
        EXPECT_EQ(plain_level_named(c.name, level), c.taken) << c.name;
        EXPECT_EQ(level, c.level) << c.name;
    }
    // A severity word wins over the plain level; the one-argument form gives
    // no level without a word, as before.
    EXPECT_EQ(result_level("fatal: x", plain_level::note), "error");
    EXPECT_EQ(result_level("warning x", plain_level::error), "warning");
    EXPECT_EQ(result_level("x", plain_level::note), "note");
    EXPECT_EQ(result_level("x"), "");
}

// Past 1024 codes, a new code is filed under its severity's rule.
TEST(run_dump, sarif_rules_stop_at_1024_codes) {
    std::string stream = signature + file_record("A.ASM");
    for (int i = 1; i <= 1025; ++i)
        stream += message_record(1, "error E" + std::to_string(i) + ": x");
    stream += message_record(2, "error E5: again");
    stream += "\x7F";
    json run = json::parse(dump(stream, output_format::sarif).out)["runs"][0];
    const json& rules = run["tool"]["driver"]["rules"];
    ASSERT_EQ(rules.size(), 1025U);
    EXPECT_EQ(rules[1023]["id"], "E1024");
    EXPECT_EQ(rules[1024]["id"], "diagpipe-error");
    EXPECT_EQ(run["results"][1023]["ruleId"], "E1024");
    EXPECT_EQ(run["results"][1024]["ruleId"], "diagpipe-error");
    EXPECT_EQ(run["results"][1025]["ruleId"], "E5"); // a known code keeps its rule
}

// A failed read ends every form as a failed run, so that a SARIF log stays
// whole and says why.
TEST(run_dump, failed_read_fails_the_sarif_run) {
    std::string stream = signature + file_record("A.ASM") + message_record(1, "error x") + "\x7F";
    dump_options options;
    options.format = output_format::sarif;
    memory_streams io(stream, 12);
    io.fail_read_at = 12;
    std::string err;
    EXPECT_EQ(run_dump(options, io, err), exit_usage);
    EXPECT_EQ(err, "standard input: " + std::string(std::strerror(EIO)));
    json invocation = json::parse(io.out)["runs"][0]["invocations"][0];
    EXPECT_EQ(invocation["executionSuccessful"], false);
    EXPECT_EQ(invocation["toolExecutionNotifications"][0]["message"]["text"], err);
}

// Once standard output fails, the rest of a long stream is not read.
TEST(run_dump, failed_write_stops_the_reading) {
    std::string stream = signature;
    while (stream.size() < 20 * input_block_size)
        stream += message_record(1, "error x");
    stream += "\x7F";
    for (output_format form : {output_format::text, output_format::jsonl, output_format::sarif}) {
        dump_options options;
        options.format = form;
        memory_streams io(stream, input_block_size);
        io.fail_writes = true;
        std::string err;
        EXPECT_EQ(run_dump(options, io, err), exit_usage);
        EXPECT_LE(io.read_so_far(), 2 * input_block_size);
    }
}

} // namespace
} // namespace diagpipe::dump
