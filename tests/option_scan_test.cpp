// The option scanner and the shared values of diagpipe-dump and
// diagpipe-run: every way a word is read or refused, as a table.

#include "cli/near_name.h"
#include "cli/option_scan.h"
#include "cli/option_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagpipe::cli {
namespace {

// A table shaped like the dump's: a letter with a value, a letter without,
// and options with and without values.
constexpr option_spec table[] = {
    {"--format", true, 'f'}, {"--check", false},      {"--help", false, 'h'},
    {"--fail-on", true},     {"--max-results", true}, {"--version", false},
};

// What the scan makes of words, one item a word read: "--name" or
// "--name=value" for an option, "#index:word" for an operand, "!refusal"
// for a refusal, and "." at the end.
std::vector<std::string> scanned(const std::vector<std::string>& words) {
    option_scan scan(words, table);
    std::vector<std::string> items;
    for (int guard = 0; guard < 20; ++guard) {
        scanned_word w = scan.next();
        switch (w.kind) {
        case word_kind::option:
            items.push_back(std::string(w.option->name) +
                            (w.option->takes_value ? "=" + std::string(w.value) : ""));
            break;
        case word_kind::operand:
            items.push_back("#" + std::to_string(w.index) + ":" + std::string(w.value));
            break;
        case word_kind::refused:
            items.push_back("!" + w.refusal);
            break;
        case word_kind::end:
            items.emplace_back(".");
            return items;
        }
    }
    ADD_FAILURE() << "the scan never ended";
    return items;
}

TEST(option_scan, reads_every_form_of_a_word) {
    struct case_type {
        std::vector<std::string> words;
        std::vector<std::string> items;
    };
    const case_type cases[] = {
        {{}, {"."}},
        {{"--format", "jsonl"}, {"--format=jsonl", "."}},
        {{"--format=jsonl"}, {"--format=jsonl", "."}},
        // An empty value given with = is a value; the program judges it.
        {{"--format="}, {"--format=", "."}},
        // Only the first = splits; a value may begin with - or be --.
        {{"--format=a=b"}, {"--format=a=b", "."}},
        {{"--format", "--check"}, {"--format=--check", "."}},
        {{"--format", "--"}, {"--format=--", "."}},
        {{"-fjsonl"}, {"--format=jsonl", "."}},
        {{"-fx", "y"}, {"--format=x", "#1:y", "."}},
        {{"-f", "jsonl"}, {"--format=jsonl", "."}},
        {{"-f=x"}, {"--format==x", "."}},
        {{"-h"}, {"--help", "."}},
        {{"--check", "--check"}, {"--check", "--check", "."}},
        // Operands, wherever they stand, and - and the empty word among them.
        {{"a", "--check", "b"}, {"#0:a", "--check", "#2:b", "."}},
        {{"-", ""}, {"#0:-", "#1:", "."}},
        // -- ends the options: what follows is operands, a second -- too.
        {{"--", "--check", "-h", "--"}, {"#1:--check", "#2:-h", "#3:--", "."}},
        {{"--check", "--"}, {"--check", "."}},
        {{"x", "--", "y"}, {"#0:x", "#2:y", "."}},
        // Values that are missing or not taken.
        {{"--format"}, {"!--format needs a value (see --help)", "."}},
        {{"-f"}, {"!--format needs a value (see --help)", "."}},
        {{"--check=yes"}, {"!--check takes no value (see --help)", "."}},
        {{"--check="}, {"!--check takes no value (see --help)", "."}},
        {{"--help=x"}, {"!--help takes no value (see --help)", "."}},
        // Unknown options: the nearest known one offered when it is fewer
        // than four edits away; the name before = is the one judged.
        {{"--fromat", "x"}, {"!unknown option '--fromat'; did you mean '--format'?", "."}},
        {{"--fromat=x"}, {"!unknown option '--fromat'; did you mean '--format'?", "."}},
        {{"--versionxyz"}, {"!unknown option '--versionxyz'; did you mean '--version'?", "."}},
        {{"--versionwxyz"}, {"!unknown option '--versionwxyz' (see --help)", "."}},
        {{"--max-result", "3"},
         {"!unknown option '--max-result'; did you mean '--max-results'?", "."}},
        {{"--fail_on=error"}, {"!unknown option '--fail_on'; did you mean '--fail-on'?", "."}},
        {{"--=x"}, {"!unknown option '--' (see --help)", "."}},
        // A letter that takes no value stands alone; an unknown letter is
        // unknown.
        {{"-hx"}, {"!unknown option '-hx' (see --help)", "."}},
        {{"-x"}, {"!unknown option '-x' (see --help)", "."}},
        // A NUL is no letter, though the options without one hold it.
        {{std::string("-\0", 2)}, {"!unknown option '-\\x00' (see --help)", "."}},
        // Control bytes are shown, not written.
        {{"--unknown\x7f"}, {"!unknown option '--unknown\\x7F' (see --help)", "."}},
        {{"--a\nb=c"}, {"!unknown option '--a\\nb' (see --help)", "."}},
        // Nothing is read past a refusal.
        {{"--nope", "--check", "x"}, {"!unknown option '--nope' (see --help)", "."}},
        {{"--check", "--format"}, {"--check", "!--format needs a value (see --help)", "."}},
    };
    for (const case_type& c : cases) {
        std::string shown;
        for (const std::string& w : c.words)
            shown += "[" + w + "]";
        EXPECT_EQ(scanned(c.words), c.items) << shown;
    }
}

TEST(near_name, first_nearest_within_three_edits) {
    constexpr std::string_view names[] = {"--ab", "--ac", "--format"};
    struct case_type {
        std::string_view word;
        std::string_view nearest;
    };
    const case_type cases[] = {
        {"--aa", "--ab"}, // a tie goes to the first
        {"--ac", "--ac"},   {"--frmat", "--format"}, {"--formxyz", "--format"}, // three edits
        {"--formwxyz", ""}, // four: too far to be a slip
        {"", ""},           {"zzzzzzzz", ""},
    };
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3U);
    EXPECT_EQ(edit_distance("", "abc"), 3U);
    EXPECT_EQ(edit_distance("abc", ""), 3U);
    EXPECT_EQ(edit_distance("ab", "ba"), 2U);
    for (const case_type& c : cases)
        EXPECT_EQ(nearest_name(c.word, names), c.nearest) << c.word;
}

TEST(option_values, counts_in_their_bounds) {
    struct case_type {
        std::string_view value;
        unsigned long long least, most;
        unsigned long long n;     // when taken
        std::string_view refusal; // else
    };
    const std::string_view on = " is not a whole number from 1 on (see --help)";
    const case_type cases[] = {
        {"1", 1, largest_count, 1, ""},
        {"0", 0, 1000, 0, ""},
        {"000", 0, 1000, 0, ""},
        {"1000", 0, 1000, 1000, ""},
        {"999999999999999999", 1, largest_count, largest_count, ""},
        // Leading zeros count for nothing, however many.
        {"00000999999999999999999", 1, largest_count, largest_count, ""},
        {"0", 1, largest_count, 0, "--n: '0'"},
        {"0000000000000000000000", 1, largest_count, 0, "--n: '0000000000000000000000'"},
        {"", 1, largest_count, 0, "--n: ''"},
        {"-5", 1, largest_count, 0, "--n: '-5'"},
        {"+5", 1, largest_count, 0, "--n: '+5'"},
        {" 5", 1, largest_count, 0, "--n: ' 5'"},
        {"5x", 1, largest_count, 0, "--n: '5x'"},
        // Past 18 digits: too large, and no sum wraps round to a small count.
        {"1000000000000000000", 1, largest_count, 0,
         "--n: '1000000000000000000' is too large; the largest is 999999999999999999 (see --help)"},
        {"18446744073709551617", 1, largest_count, 0,
         "--n: '18446744073709551617' is too large; the largest is 999999999999999999 (see "
         "--help)"},
        // Below a bound of its own, the bound is said instead.
        {"1001", 0, 1000, 0, "--n: '1001' is not a whole number from 0 to 1000 (see --help)"},
        {"18446744073709551617", 0, 1000, 0,
         "--n: '18446744073709551617' is not a whole number from 0 to 1000 (see --help)"},
        {"-1", 0, 1000, 0, "--n: '-1' is not a whole number from 0 to 1000 (see --help)"},
    };
    for (const case_type& c : cases) {
        unsigned long long n = 12345;
        std::string refusal;
        bool taken = read_count("--n", c.value, c.least, c.most, n, refusal);
        if (c.refusal.empty()) {
            EXPECT_TRUE(taken) << c.value << ": " << refusal;
            EXPECT_EQ(n, c.n) << c.value;
        } else {
            EXPECT_FALSE(taken) << c.value;
            EXPECT_EQ(n, 12345U) << c.value; // untouched when refused
            // A short refusal is the quoted value and the "from 1 on" wording.
            std::string want(c.refusal);
            if (!c.refusal.ends_with(")"))
                want += on;
            EXPECT_EQ(refusal, want) << c.value;
        }
    }
}

TEST(option_values, names_from_a_list_with_and_without_a_hint) {
    constexpr std::string_view names[] = {"text", "jsonl", "junit"};
    std::size_t i = 99;
    std::string refusal;
    EXPECT_TRUE(read_one_of("--f", "junit", names, true, i, refusal));
    EXPECT_EQ(i, 2U);
    EXPECT_FALSE(read_one_of("--f", "junt", names, true, i, refusal));
    EXPECT_EQ(refusal, "--f: 'junt' is not one of text, jsonl, junit; did you mean 'junit'?");
    EXPECT_FALSE(read_one_of("--f", "junt", names, false, i, refusal));
    EXPECT_EQ(refusal, "--f: 'junt' is not one of text, jsonl, junit (see --help)");
    EXPECT_FALSE(read_one_of("--f", "Text\n", names, true, i, refusal));
    EXPECT_EQ(refusal, "--f: 'Text\\n' is not one of text, jsonl, junit; did you mean 'text'?");
    EXPECT_FALSE(read_one_of("--f", "xml", names, true, i, refusal));
    EXPECT_EQ(refusal, "--f: 'xml' is not one of text, jsonl, junit (see --help)");
    EXPECT_EQ(i, 2U);
}

// The report options both programs take, into settings of their own shape.
struct shared_settings {
    std::string encoding;
    dump::path_options paths;
    unsigned long long max_results = 0;
    dump::plain_level plain = dump::plain_level::warning;
    dump::fail_level fail_on = dump::fail_level::never;
    bool summary = false;
    std::string baseline;
    dump::baseline_show show = dump::baseline_show::by_form;
    std::string write_baseline;
};

TEST(option_values, report_options_set_their_fields_or_refuse) {
    shared_settings s;
    std::string refusal;
    auto take = [&](std::string_view option, std::string_view value) {
        return take_report_option(option, value, s, refusal);
    };
    EXPECT_EQ(take("--encoding", "cp437"), option_taken::taken);
    EXPECT_EQ(s.encoding, "cp437");
    EXPECT_EQ(take("--path-map", "C:\\=/src/"), option_taken::taken);
    EXPECT_EQ(take("--path-map", "D:=/d"), option_taken::taken);
    ASSERT_EQ(s.paths.maps.size(), 2U);
    EXPECT_EQ(s.paths.maps[1].second, "/d");
    EXPECT_EQ(take("--source-root", "/src"), option_taken::taken);
    EXPECT_EQ(s.paths.source_root, "/src");
    EXPECT_EQ(take("--max-results", "7"), option_taken::taken);
    EXPECT_EQ(s.max_results, 7U);
    EXPECT_EQ(take("--plain-level", "information"), option_taken::taken);
    EXPECT_EQ(s.plain, dump::plain_level::note);
    EXPECT_EQ(take("--plain-level", "error"), option_taken::taken);
    EXPECT_EQ(s.plain, dump::plain_level::error);
    for (auto [word, level] : {std::pair{"warning", dump::fail_level::warning},
                               std::pair{"error", dump::fail_level::error},
                               std::pair{"new-error", dump::fail_level::new_error},
                               std::pair{"new-warning", dump::fail_level::new_warning},
                               std::pair{"never", dump::fail_level::never}}) {
        EXPECT_EQ(take("--fail-on", word), option_taken::taken);
        EXPECT_EQ(s.fail_on, level) << word;
    }
    EXPECT_EQ(take("--summary", ""), option_taken::taken);
    EXPECT_TRUE(s.summary);
    EXPECT_EQ(take("--format", "text"), option_taken::not_shared);
    // What needs a baseline is refused without one.
    std::string why;
    EXPECT_TRUE(baseline_options_fit(s, why));
    s.fail_on = dump::fail_level::new_warning;
    EXPECT_FALSE(baseline_options_fit(s, why));
    EXPECT_EQ(why, "--fail-on new-warning needs --baseline (see --help)");
    EXPECT_EQ(take("--baseline", "ci/base.sarif"), option_taken::taken);
    EXPECT_EQ(s.baseline, "ci/base.sarif");
    EXPECT_TRUE(baseline_options_fit(s, why));
    for (auto [word, show] : {std::pair{"all", dump::baseline_show::all},
                              std::pair{"new", dump::baseline_show::added}}) {
        EXPECT_EQ(take("--baseline-show", word), option_taken::taken);
        EXPECT_EQ(s.show, show) << word;
    }
    EXPECT_EQ(take("--write-baseline", "next.sarif"), option_taken::taken);
    EXPECT_EQ(s.write_baseline, "next.sarif");
    shared_settings bare;
    bare.show = dump::baseline_show::added;
    why.clear();
    EXPECT_FALSE(baseline_options_fit(bare, why));
    EXPECT_EQ(why, "--baseline-show needs --baseline (see --help)");
    bare.show = dump::baseline_show::by_form;
    bare.fail_on = dump::fail_level::new_error;
    why.clear();
    EXPECT_FALSE(baseline_options_fit(bare, why));
    EXPECT_EQ(why, "--fail-on new-error needs --baseline (see --help)");

    struct case_type {
        std::string_view option, value, refusal;
    };
    const case_type refusals[] = {
        {"--path-map", "=x", "--path-map: '=x' is not FROM=TO with a FROM (see --help)"},
        {"--path-map", "x", "--path-map: 'x' is not FROM=TO with a FROM (see --help)"},
        {"--source-root", "", "--source-root: the directory's name is empty (see --help)"},
        {"--encoding", "", "--encoding: the code page's name is empty (see --help)"},
        {"--max-results", "0", "--max-results: '0' is not a whole number from 1 on (see --help)"},
        {"--plain-level", "Warning",
         "--plain-level: 'Warning' is not one of error, warning, note (see --help)"},
        {"--fail-on", "errors",
         "--fail-on: 'errors' is not one of error, warning, never, new-error, new-warning (see "
         "--help)"},
        {"--fail-on", "",
         "--fail-on: '' is not one of error, warning, never, new-error, new-warning (see --help)"},
        {"--baseline-show", "New", "--baseline-show: 'New' is not one of new, all (see --help)"},
        {"--baseline", "", "--baseline: the file's name is empty (see --help)"},
        {"--write-baseline", "", "--write-baseline: the file's name is empty (see --help)"},
    };
    for (const case_type& c : refusals) {
        shared_settings before = s;
        EXPECT_EQ(take(c.option, c.value), option_taken::refused) << c.option << " " << c.value;
        EXPECT_EQ(refusal, c.refusal);
        // A refused value leaves the settings as they were.
        EXPECT_EQ(s.paths.maps.size(), before.paths.maps.size());
        EXPECT_EQ(s.paths.source_root, before.paths.source_root);
        EXPECT_EQ(s.max_results, before.max_results);
        EXPECT_EQ(s.plain, before.plain);
        EXPECT_EQ(s.fail_on, before.fail_on);
        EXPECT_EQ(s.baseline, before.baseline);
        EXPECT_EQ(s.show, before.show);
        EXPECT_EQ(s.write_baseline, before.write_baseline);
    }
}

} // namespace
} // namespace diagpipe::cli
