// Baselines: a SARIF log read back for its results' fingerprints, every
// way a file that is not one is refused, and a new run's messages matched
// against it in each form and by the gate.

#include "dump/baseline_match.h"
#include "dump/baseline_read.h"
#include "platform/host_io.h"
#include "support/memory_dump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace diagpipe::dump {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reads text as a baseline, handed over n bytes a read.
bool read_text(const std::string& text, baseline& into, std::string& error, std::size_t n = 65536) {
    std::size_t at = 0;
    baseline_source source = [&](unsigned char* buf, std::size_t room) {
        std::size_t k = std::min({room, n, text.size() - at});
        std::memcpy(buf, text.data() + at, k);
        at += k;
        return io_result{k, io_status::ok};
    };
    return read_baseline(source, into, error);
}

// A stream of messages, by file: {file, {line, text}...}.
std::string
stream_of(const std::vector<std::pair<std::string, std::vector<std::pair<unsigned, std::string>>>>&
              files) {
    std::string s = stream_signature;
    for (const auto& [file, messages] : files) {
        s += file_record(file);
        for (const auto& [line, text] : messages)
            s += message_record(line, text);
    }
    return s + "\x7F";
}

class baseline_files : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("diagpipe-baseline-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // The dump of stream in format, against the baseline at path.
    dumped against(const std::string& stream, output_format format, const std::string& path,
                   fail_level gate = fail_level::never, baseline_show show = baseline_show::by_form,
                   message_counts* counts = nullptr, plain_level plain = plain_level::warning) {
        dump_options options;
        options.plain = plain;
        options.format = format;
        options.baseline = path;
        options.fail_on = gate;
        options.show = show;
        memory_streams io(stream, 7);
        dumped d;
        d.status = run_dump(options, io, d.err, nullptr, counts);
        d.out = io.out;
        return d;
    }

    // The baseline of stream: its SARIF log, written to a file.
    std::string baseline_of(const std::string& stream, const std::string& name = "base.sarif") {
        dumped d = dump(stream, output_format::sarif);
        EXPECT_EQ(d.status, exit_sound) << d.err;
        return write(name, d.out);
    }

    fs::path dir_;
};

std::vector<json> lines_of(const std::string& jsonl) {
    std::vector<json> v;
    std::istringstream in(jsonl);
    for (std::string line; std::getline(in, line);)
        v.push_back(json::parse(line));
    return v;
}

const std::string base_stream =
    stream_of({{"a.asm", {{3, "warning: one"}, {5, "warning: twice"}, {9, "warning: twice"}}},
               {"b.asm", {{1, "error: bad"}}}});

// A log read back keeps one result for each message, with its text and
// place; what it keeps is bounded, not the log.
TEST_F(baseline_files, a_log_diagpipe_wrote_is_read_back) {
    baseline b;
    std::string error;
    ASSERT_TRUE(read_baseline_file(baseline_of(base_stream), b, error)) << error;
    ASSERT_EQ(b.size(), 4U);
    EXPECT_EQ(b.text(b[0]), "warning: one");
    EXPECT_EQ(b.uri(b[0]), "a.asm");
    EXPECT_EQ(b[0].line, 3U);
    EXPECT_EQ(b[0].column, 1U);
    EXPECT_EQ(b.uri(b[3]), "b.asm");
    EXPECT_EQ(&b.uri(b[0]), &b.uri(b[1])); // a URI is kept once
    // Equal messages have fingerprints of their own.
    EXPECT_NE(b[1].fingerprint, b[2].fingerprint);
    // The same log read a byte at a time gives the same.
    baseline again;
    std::ifstream in(dir_ / "base.sarif", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(read_text(text, again, error, 1)) << error;
    ASSERT_EQ(again.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(again[i].fingerprint, b[i].fingerprint);
}

// Everything that is not a log diagpipe wrote is refused with its reason,
// and nothing is kept of it.
TEST(read_baseline, what_is_not_a_diagpipe_log_is_refused) {
    auto log = [](const std::string& runs) {
        return "{\"version\": \"2.1.0\", \"runs\": [" + runs + "]}";
    };
    auto run = [](const std::string& tool, const std::string& results) {
        return "{\"tool\": {\"driver\": {\"name\": \"" + tool + "\"}}, \"results\": [" + results +
               "]}";
    };
    auto result = [](const std::string& key, const std::string& fp) {
        return "{\"message\": {\"text\": \"m\"}, \"partialFingerprints\": {\"" + key + "\": \"" +
               fp + "\"}}";
    };
    const std::string fp = "0123456789abcdef";
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "{\"a\": ";
    std::string long_string = "{\"version\": \"" + std::string(2 << 20, 'x') + "\"}";
    std::string many_runs;
    // Appended in two steps: GCC 12 at -O3 (the Windows build) warns of an
    // overlap that a literal + a string cannot have.
    for (int i = 0; i < 21; ++i) {
        many_runs += i ? "," : "";
        many_runs += run("diagpipe", "");
    }
    std::string many_results;
    for (int i = 0; i < 25001; ++i) {
        many_results += i ? "," : "";
        many_results += result("diagpipe/v1", fp);
    }
    struct bad {
        std::string name;
        std::string text;
        std::string says;
    };
    const bad table[] = {
        {"empty", "", "empty"},
        {"white space alone", "  \n\t ", "cut short"},
        {"cut short", log(run("diagpipe", result("diagpipe/v1", fp))).substr(0, 60), "cut short"},
        {"not JSON", "<sarif/>", "not JSON"},
        {"bad JSON late", log("{,}"), "not JSON"},
        {"an array", "[]", "not a JSON object"},
        {"arrays 100,000 deep", std::string(100000, '['), "not a JSON object"},
        {"a number", "12", "not a JSON object"},
        {"no version", "{\"runs\": []}", "2.1.0"},
        {"another version", "{\"version\": \"2.0.0\", \"runs\": []}", "2.1.0"},
        {"no runs", "{\"version\": \"2.1.0\"}", "no \"runs\""},
        {"another tool", log(run("lint9", result("diagpipe/v1", fp))), "a log of lint9"},
        {"no tool", log("{\"results\": []}"), "no named tool"},
        {"another fingerprint version", log(run("diagpipe", result("diagpipe/v2", fp))),
         "diagpipe/v2"},
        {"no fingerprint", log(run("diagpipe", "{\"message\": {\"text\": \"m\"}}")),
         "without a diagpipe/v1"},
        {"a fingerprint not hex", log(run("diagpipe", result("diagpipe/v1", "0123456789abcdeg"))),
         "not 16 lower-case hex digits"},
        {"a fingerprint too short", log(run("diagpipe", result("diagpipe/v1", "0123"))),
         "not 16 lower-case hex digits"},
        {"nested 100,000 deep", deep, "nested more than 64"},
        {"nested in a result",
         log(run("diagpipe",
                 "{\"properties\": " + std::string(70, '[') + std::string(70, ']') + "}")),
         "nested more than 64"},
        {"a 2 MiB string", long_string, "more than 1 MiB"},
        {"21 runs", log(many_runs), "more than 20 runs"},
        {"25,001 results", log(run("diagpipe", many_results)), "more than 25000 results"},
        {"trailing garbage", log(run("diagpipe", "")) + " x", "not JSON"},
    };
    for (const bad& b : table) {
        for (std::size_t piece : {std::size_t{65536}, std::size_t{3}}) {
            if (piece == 3 && b.text.size() > 100000)
                continue; // the same bytes; only slower
            baseline into;
            std::string error;
            EXPECT_FALSE(read_text(b.text, into, error, piece)) << b.name;
            EXPECT_NE(error.find(b.says), std::string::npos) << b.name << ": " << error;
        }
    }
}

// The white space bound counts bytes since the last token, in strings
// too; a log's own indentation and long texts pass.
TEST(read_baseline, white_space_and_tokens_are_bounded_and_strings_do_not_end_at_escaped_quotes) {
    std::string ok = "{\"version\": \"2.1.0\"," + std::string(1 << 19, ' ') +
                     "\"runs\": [], \"x\": \"\\\"" + std::string(1 << 19, ' ') + "\"}";
    baseline into;
    std::string error;
    EXPECT_TRUE(read_text(ok, into, error)) << error;
    std::string spaces = "{\"version\": \"2.1.0\"," + std::string((1 << 20) + 1, ' ') + "}";
    EXPECT_FALSE(read_text(spaces, into, error));
    EXPECT_NE(error.find("white space at byte 20"), std::string::npos) << error;
    // A colon or a brace inside a string does not end its run, the
    // string after an empty one included.
    std::string half(600000, 'y');
    std::string marks = "{\"\": 0, \"x\": \"" + half + ":{" + half + "\"}";
    EXPECT_FALSE(read_text(marks, into, error));
    EXPECT_NE(error.find("more than 1 MiB"), std::string::npos) << error;
    // An escaped quote does not end the string: the run goes on.
    std::string quoted = "{\"x\": \"\\\"" + std::string(1 << 20, 'y') + "\"}";
    EXPECT_FALSE(read_text(quoted, into, error));
    EXPECT_NE(error.find("more than 1 MiB"), std::string::npos) << error;
}

// A refusal ends the reading: what follows the refused result is not read.
TEST(read_baseline, a_refused_log_is_read_no_further) {
    std::string head = R"({"version": "2.1.0", "runs": [{"results": [{"message": {"text": "m"}})";
    std::string more = R"(, {"partialFingerprints": {"diagpipe/v1": "00000000000000aa"}})";
    std::size_t served = 0;
    baseline_source endless = [&](unsigned char* buf, std::size_t n) {
        // The head, then results without end, a block at a time.
        std::string piece = served == 0 ? head : more;
        std::size_t k = std::min(n, piece.size());
        std::memcpy(buf, piece.data(), k);
        served += k;
        return io_result{k, io_status::ok};
    };
    baseline into;
    std::string error;
    EXPECT_FALSE(read_baseline(endless, into, error));
    EXPECT_NE(error.find("without a diagpipe/v1"), std::string::npos) << error;
    EXPECT_LT(served, std::size_t{4096});
    EXPECT_EQ(into.size(), 0U);
}

// A failed read is said as the system says it.
TEST(read_baseline, a_failed_read_is_refused) {
    baseline into;
    std::string error;
    baseline_source failing = [](unsigned char*, std::size_t) {
        return io_result{0, io_status::failed, EIO};
    };
    EXPECT_FALSE(read_baseline(failing, into, error));
    EXPECT_EQ(error, error_text(EIO));
    EXPECT_FALSE(read_baseline_file("/nonexistent/base.sarif", into, error));
    EXPECT_EQ(error.rfind("/nonexistent/base.sarif: ", 0), 0U) << error;
}

// The results that an earlier comparison called absent are fixed: they
// are not carried into the next baseline; the other results of a
// compared log are.
TEST(read_baseline, absent_results_of_a_compared_log_are_left_out) {
    std::string text = R"({"version": "2.1.0", "runs": [{"results": [
      {"partialFingerprints": {"diagpipe/v1": "00000000000000aa"}, "baselineState": "new"},
      {"partialFingerprints": {"diagpipe/v1": "00000000000000bb"}, "baselineState": "absent"},
      {"baselineState": "unchanged", "partialFingerprints": {"diagpipe/v1": "00000000000000cc"},
       "locations": [{"physicalLocation": {"artifactLocation": {"uri": "x%3Ay.asm", "uriBaseId": "SRCROOT"},
                      "region": {"startLine": 7, "startColumn": 2}}},
                     {"physicalLocation": {"artifactLocation": {"uri": "second.asm"},
                      "region": {"startLine": 9}}}],
       "message": {"text": "warning: kept"}},
      {"partialFingerprints": {"diagpipe/v1": "00000000000000dd"}}
    ], "tool": {"driver": {"name": "diagpipe"}}}]})";
    baseline into;
    std::string error;
    ASSERT_TRUE(read_text(text, into, error)) << error;
    ASSERT_EQ(into.size(), 3U);
    EXPECT_EQ(into[0].fingerprint, 0xaaU);
    EXPECT_EQ(into[1].fingerprint, 0xccU);
    EXPECT_EQ(into.text(into[1]), "warning: kept");
    // A result takes nothing of the one before it.
    EXPECT_EQ(into[2].fingerprint, 0xddU);
    EXPECT_EQ(into.uri(into[2]), "");
    EXPECT_EQ(into.text(into[2]), "");
    EXPECT_FALSE(into[2].under_root);
    EXPECT_EQ(into[2].line, 0U);
    EXPECT_EQ(into[2].column, 0U);
    // The first location is the one kept.
    EXPECT_EQ(into.uri(into[1]), "x%3Ay.asm");
    EXPECT_TRUE(into[1].under_root);
    EXPECT_EQ(into[1].line, 7U);
    EXPECT_EQ(into[1].column, 2U);
    EXPECT_FALSE(into[0].under_root);
    EXPECT_EQ(into[0].line, 0U);
}

TEST(baseline, names_from_uris_and_cut_texts) {
    const std::pair<std::string, std::string> names[] = {
        {"a/b.asm", "a/b.asm"},
        {"x%3Ay%20z.asm", "x:y z.asm"},
        {"a%09b%7e", "a\tb~"},
        {"file:///C:/src/a.asm", "C:/src/a.asm"},
        {"file:///C:", "C:"},
        {"file:///", "/"},
        {"file:///usr/src/a.asm", "/usr/src/a.asm"},
        {"file://server/share/a.asm", "//server/share/a.asm"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
    };
    for (const auto& [uri, name] : names)
        EXPECT_EQ(name_from_uri(uri), name) << uri;
    // An escape cut by the URI's end is not completed by what follows it.
    EXPECT_EQ(name_from_uri(std::string_view("%41").substr(0, 2)), "%4");
    // The forms' own URIs give back their names, with slashes.
    const std::pair<std::string, std::string> round_trips[] = {
        {"a/b.asm", "a/b.asm"},
        {"x:y z%.asm", "x:y z%.asm"},
        {"/usr/src/a.asm", "/usr/src/a.asm"},
        {"C:\\src\\a.asm", "C:/src/a.asm"},
        {"\\\\server\\share\\a.asm", "//server/share/a.asm"},
        {"\xC3\xA9.asm", "\xC3\xA9.asm"},
    };
    for (const auto& [name, back] : round_trips)
        EXPECT_EQ(name_from_uri(artifact_uri(name)), back) << name;
    EXPECT_EQ(cut_utf8("abc", 3), "abc");
    EXPECT_EQ(cut_utf8("abcd", 3), "abc");
    EXPECT_EQ(cut_utf8("a\xC3\xA9", 2), "a");     // é is not cut in two
    EXPECT_EQ(cut_utf8("a\xE2\x82\xAC", 3), "a"); // nor €
    EXPECT_EQ(cut_utf8("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
    std::uint64_t v = 0;
    EXPECT_TRUE(parse_fingerprint("ffffffffffffffff", v));
    EXPECT_EQ(v, ~std::uint64_t{0});
    EXPECT_EQ(fingerprint_text(v), "ffffffffffffffff");
    EXPECT_EQ(fingerprint_text(0x1aU), "000000000000001a");
    EXPECT_FALSE(parse_fingerprint("FFFFFFFFFFFFFFFF", v)); // diagpipe writes lower case
    EXPECT_FALSE(parse_fingerprint("fffffffffffffffff", v));
    baseline b;
    b.add(1, std::string(600, 't'), std::string(5000, 'u'), false, 1, 1);
    EXPECT_EQ(b.text(b[0]).size(), baseline_max_text);
    EXPECT_EQ(b.uri(b[0]).size(), baseline_max_uri);
}

// The states, as the user's cases meet them: lines moved, one message
// added, one fixed, one of two equal messages removed, a file renamed.
TEST_F(baseline_files, each_message_is_new_or_unchanged_and_the_rest_absent) {
    std::string base = baseline_of(base_stream);
    std::string now = stream_of(
        {{"a.asm", {{13, "warning: one"}, {15, "warning: twice"}, {16, "warning: added"}}},
         {"c.asm", {{1, "error: bad"}}}});
    message_counts counts;
    dumped d = against(now, output_format::jsonl, base, fail_level::never, baseline_show::by_form,
                       &counts);
    ASSERT_EQ(d.status, exit_sound) << d.err;
    auto lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 6U) << d.out;
    EXPECT_EQ(lines[0]["baseline"], "unchanged"); // moved 10 lines down
    EXPECT_EQ(lines[1]["baseline"], "unchanged"); // the first of the two equal ones
    EXPECT_EQ(lines[2]["baseline"], "new");
    EXPECT_EQ(lines[3]["baseline"], "new"); // its file renamed
    EXPECT_EQ(lines[4]["baseline"], "absent");
    EXPECT_EQ(lines[4]["message"], "warning: twice");
    EXPECT_EQ(lines[4]["line"], 9);
    EXPECT_EQ(lines[4]["file"], "a.asm");
    EXPECT_EQ(lines[5]["baseline"], "absent");
    EXPECT_EQ(lines[5]["file"], "b.asm");
    EXPECT_TRUE(counts.compared);
    EXPECT_EQ(counts.baseline.new_warnings, 1U);
    EXPECT_EQ(counts.baseline.new_errors, 1U);
    EXPECT_EQ(counts.baseline.unchanged, 2U);
    EXPECT_EQ(counts.baseline.absent, 2U);
    EXPECT_EQ(baseline_line(counts.baseline), "2 new, 2 unchanged, 2 fixed");
    // GitLab shows the new ones alone, unless every one is asked for.
    auto gitlab = json::parse(against(now, output_format::gitlab, base).out);
    ASSERT_EQ(gitlab.size(), 2U);
    EXPECT_EQ(gitlab[0]["description"], "warning: added");
    EXPECT_EQ(
        json::parse(
            against(now, output_format::gitlab, base, fail_level::never, baseline_show::all).out)
            .size(),
        4U);
    // --baseline-show new leaves the JSON lines with the new ones alone.
    EXPECT_EQ(
        lines_of(
            against(now, output_format::jsonl, base, fail_level::never, baseline_show::added).out)
            .size(),
        2U);
    // JUnit: a test case a message shown.
    std::string junit = against(now, output_format::junit, base).out;
    EXPECT_EQ(junit.find("warning: one"), std::string::npos) << junit;
    EXPECT_NE(junit.find("warning: added"), std::string::npos) << junit;
}

// The same run against itself: nothing new, nothing fixed, in every form.
TEST_F(baseline_files, a_run_against_its_own_log_is_unchanged) {
    std::string base = baseline_of(base_stream);
    std::string text = against(base_stream, output_format::text, base).out;
    EXPECT_EQ(text,
              "a.asm:3:1: warning: one\na.asm:5:1: warning: twice\na.asm:9:1: warning: twice\n"
              "b.asm:1:1: error: bad\n0 new, 4 unchanged, 0 fixed\n");
    EXPECT_EQ(against(base_stream, output_format::gitlab, base).out, "[]\n");
    dumped gate = against(base_stream, output_format::text, base, fail_level::new_warning);
    EXPECT_EQ(gate.status, exit_sound);
    // The old gate still sees every message.
    EXPECT_EQ(against(base_stream, output_format::text, base, fail_level::warning).status,
              exit_gate);
}

// Text marks the new ones after their place; the gate's new levels.
TEST_F(baseline_files, text_marks_new_messages_and_the_gate_counts_them_by_level) {
    std::string base = baseline_of(base_stream);
    std::string now = stream_of(
        {{"a.asm", {{3, "warning: one"}, {4, "note: fresh"}}}, {"", {{2, "warning: no file"}}}});
    dumped d = against(now, output_format::text, base);
    EXPECT_EQ(d.out,
              "a.asm:3:1: warning: one\na.asm:4:1: [new] note: fresh\n[new] warning: no file\n"
              "2 new, 1 unchanged, 3 fixed\n");
    // In colour, the mark is coloured apart from the location and the
    // severity word.
    dump_options colour;
    colour.baseline = base;
    colour.color = true;
    memory_streams io(now, 64);
    std::string err;
    ASSERT_EQ(run_dump(colour, io, err), exit_sound) << err;
    EXPECT_EQ(io.out, "\033[1ma.asm:3:1:\033[0m \033[1;35mwarning\033[0m: one\n"
                      "\033[1ma.asm:4:1:\033[0m \033[1;36m[new]\033[0m note: fresh\n"
                      "\033[1;36m[new]\033[0m \033[1;35mwarning\033[0m: no file\n"
                      "2 new, 1 unchanged, 3 fixed\n");
    struct gate_case {
        std::string stream;
        fail_level level;
        int status;
    };
    std::string new_note = stream_of({{"a.asm", {{4, "note: fresh"}}}});
    std::string new_warning = stream_of({{"a.asm", {{4, "warning: fresh"}}}});
    std::string new_error = stream_of({{"a.asm", {{4, "error: fresh"}}}});
    std::string old_error = stream_of({{"b.asm", {{8, "error: bad"}}}});
    const gate_case cases[] = {
        {new_note, fail_level::new_warning, exit_sound},
        {new_warning, fail_level::new_warning, exit_gate},
        {new_warning, fail_level::new_error, exit_sound},
        {new_error, fail_level::new_error, exit_gate},
        {new_error, fail_level::new_warning, exit_gate},
        {old_error, fail_level::new_error, exit_sound},
        {old_error, fail_level::error, exit_gate},
    };
    for (const gate_case& c : cases)
        EXPECT_EQ(against(c.stream, output_format::jsonl, base, c.level, baseline_show::by_form,
                          nullptr, plain_level::note)
                      .status,
                  c.status)
            << static_cast<int>(c.level) << " "
            << against(c.stream, output_format::jsonl, base).out;
}

// SARIF: a state on every result, the fixed ones as results of kind pass,
// the baseline named in the run; the log read back as the next baseline
// gives the run's results and not the fixed ones.
TEST_F(baseline_files, sarif_states_and_the_next_baseline) {
    std::string base = baseline_of(base_stream);
    std::string now = stream_of({{"a.asm", {{3, "warning: one"}, {4, "warning: added"}}}});
    dumped d = against(now, output_format::sarif, base);
    ASSERT_EQ(d.status, exit_sound) << d.err;
    json log = json::parse(d.out);
    const json& run = log["runs"][0];
    ASSERT_EQ(run["results"].size(), 5U);
    EXPECT_EQ(run["results"][0]["baselineState"], "unchanged");
    EXPECT_EQ(run["results"][1]["baselineState"], "new");
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(run["results"][i]["baselineState"], "absent");
        EXPECT_EQ(run["results"][i]["kind"], "pass");
        EXPECT_EQ(run["results"][i]["level"], "none");
    }
    EXPECT_EQ(run["results"][4]["message"]["text"], "error: bad");
    // The fixed ones keep the lines the baseline gave them.
    EXPECT_EQ(run["results"][2]["locations"][0]["physicalLocation"]["region"]["startLine"], 5);
    EXPECT_EQ(run["results"][3]["locations"][0]["physicalLocation"]["region"]["startLine"], 9);
    EXPECT_EQ(run["results"][4]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
              "b.asm");
    EXPECT_EQ(run["properties"]["baseline"]["file"], base);
    EXPECT_EQ(run["properties"]["baseline"]["counts"], "1 new, 1 unchanged, 3 fixed");
    // The fingerprints are the ones a run without a baseline writes.
    json plain = json::parse(dump(now, output_format::sarif).out);
    EXPECT_EQ(run["results"][1]["partialFingerprints"],
              plain["runs"][0]["results"][1]["partialFingerprints"]);
    // Taken as the next baseline: the fixed ones are gone.
    std::string next = write("next.sarif", d.out);
    dumped again = against(now, output_format::jsonl, next);
    auto lines = lines_of(again.out);
    ASSERT_EQ(lines.size(), 2U) << again.out;
    EXPECT_EQ(lines[0]["baseline"], "unchanged");
    EXPECT_EQ(lines[1]["baseline"], "unchanged");
    // The cap on results counts the fixed ones too.
    dump_options options;
    options.format = output_format::sarif;
    options.baseline = base;
    options.max_results = 3;
    memory_streams io(now, 64);
    std::string err;
    message_counts counts;
    EXPECT_EQ(run_dump(options, io, err, nullptr, &counts), exit_sound);
    EXPECT_EQ(json::parse(io.out)["runs"][0]["results"].size(), 3U);
    EXPECT_EQ(counts.left_out_others, 2U);
}

// A fixed result keeps its column, and one the baseline gave no place is
// placed as a message without a file is, at line and column 1.
TEST_F(baseline_files, fixed_results_keep_their_place_or_take_the_placeless_one) {
    std::string base = write("other.sarif", R"({"version": "2.1.0", "runs": [{"results": [
      {"partialFingerprints": {"diagpipe/v1": "00000000000000cc"},
       "locations": [{"physicalLocation": {"artifactLocation": {"uri": "x.asm"},
                      "region": {"startLine": 7, "startColumn": 2}}}]},
      {"partialFingerprints": {"diagpipe/v1": "00000000000000dd"}}
    ], "tool": {"driver": {"name": "diagpipe"}}}]})");
    dumped d = against(stream_of({}), output_format::sarif, base);
    ASSERT_EQ(d.status, exit_sound) << d.err;
    json log = json::parse(d.out);
    const json& results = log["runs"][0]["results"];
    ASSERT_EQ(results.size(), 2U);
    const json& placed = results[0]["locations"][0]["physicalLocation"];
    EXPECT_EQ(placed["region"]["startLine"], 7);
    EXPECT_EQ(placed["region"]["startColumn"], 2);
    const json& placeless = results[1]["locations"][0]["physicalLocation"];
    EXPECT_EQ(placeless["artifactLocation"]["uri"], std::string(no_file_name));
    EXPECT_EQ(placeless["region"]["startLine"], 1);
    EXPECT_EQ(placeless["region"]["startColumn"], 1);
    EXPECT_EQ(results[1]["message"]["text"], std::string(empty_text));
}

// A bad baseline ends the run before anything is written.
TEST_F(baseline_files, a_bad_baseline_writes_nothing) {
    std::string bad =
        write("bad.sarif",
              "{\"version\": \"2.1.0\", \"runs\": [{\"tool\": {\"driver\": {\"name\": \"x\"}}}]}");
    for (output_format f :
         {output_format::text, output_format::sarif, output_format::gitlab, output_format::junit}) {
        dumped d = against(base_stream, f, bad);
        EXPECT_EQ(d.status, exit_usage);
        EXPECT_EQ(d.out, "");
        EXPECT_EQ(d.err, bad + ": a log of x, not of diagpipe");
    }
}

// A broken stream calls nothing fixed: the rest of the run is unknown.
TEST_F(baseline_files, a_broken_stream_calls_nothing_fixed) {
    std::string base = baseline_of(base_stream);
    std::string broken =
        stream_signature + file_record("a.asm") + message_record(3, "warning: one") + "\x05";
    dumped d = against(broken, output_format::jsonl, base);
    EXPECT_EQ(d.status, exit_bad_stream);
    EXPECT_EQ(d.out.find("absent"), std::string::npos) << d.out;
}

// The input from memory, the output and the next baseline collected; the
// next baseline's writes fail on demand.
class streams_with_baseline final : public dump_streams {
  public:
    explicit streams_with_baseline(std::string in) : in_(std::move(in)) {}
    io_result read_input(unsigned char* buf, std::size_t n) override {
        std::size_t k = std::min(n, in_.size() - at_);
        std::memcpy(buf, in_.data() + at_, k);
        at_ += k;
        return {k, io_status::ok};
    }
    io_result write_output(const unsigned char* buf, std::size_t n) override {
        out.append(reinterpret_cast<const char*>(buf), n);
        return {n, io_status::ok};
    }
    output_sink* next_baseline() override { return &next_sink; }

    struct sink final : output_sink {
        io_result write_output(const unsigned char* buf, std::size_t n) override {
            if (fail)
                return {0, io_status::failed, ENOSPC};
            text.append(reinterpret_cast<const char*>(buf), n);
            return {n, io_status::ok};
        }
        std::string text;
        bool fail = false;
    } next_sink;
    std::string out;

  private:
    std::string in_;
    std::size_t at_ = 0;
};

// The next baseline is the SARIF log of the run with every message in it,
// whatever the form shows: the same bytes as --format sarif with
// --baseline-show all, and as a plain SARIF log without a baseline.
TEST_F(baseline_files, the_next_baseline_holds_every_result_whatever_the_form_shows) {
    std::string base = baseline_of(base_stream);
    std::string now = stream_of({{"a.asm", {{3, "warning: one"}, {4, "warning: added"}}}});
    for (std::string baseline_path : {base, std::string()}) {
        dump_options options;
        options.format = output_format::gitlab;
        options.show = baseline_show::added;
        options.baseline = baseline_path;
        streams_with_baseline io(now);
        std::string err;
        ASSERT_EQ(run_dump(options, io, err), exit_sound) << err;
        dump_options sarif = options;
        sarif.format = output_format::sarif;
        sarif.show = baseline_show::all;
        memory_streams whole(now, 64);
        ASSERT_EQ(run_dump(sarif, whole, err), exit_sound) << err;
        EXPECT_EQ(io.next_sink.text, whole.out) << baseline_path;
        std::size_t results = baseline_path.empty() ? 2 : 5; // 3 fixed
        EXPECT_EQ(json::parse(io.next_sink.text)["runs"][0]["results"].size(), results);
    }
    // A write that fails is the run's failure, said as the system says it.
    dump_options options;
    options.baseline = base;
    streams_with_baseline io(now);
    io.next_sink.fail = true;
    std::string err;
    EXPECT_EQ(run_dump(options, io, err), exit_usage);
    EXPECT_EQ(err, "the next baseline: " + error_text(ENOSPC));
}

} // namespace
} // namespace diagpipe::dump
