// diagpipe-run's options, each checked as it is read.

#include "run/command_line.h"

#include "cli/option_scan.h"
#include "cli/option_values.h"
#include "dump/echo.h"

#include <algorithm>
#include <string_view>

namespace diagpipe::run {

// The help text, which names every option in long_options.
const char* const usage_text =
    "Usage: diagpipe-run [OPTION]... [--] COMMAND [ARG]...\n"
    "\n"
    "Runs COMMAND (no shell unless it names one) with its standard output and\n"
    "error in one pipe, passes every byte of that to standard output as it\n"
    "comes, puts the same bytes through diagpipe, and writes the reports asked\n"
    "for from its stream as it comes, each renamed into place once the build\n"
    "has ended.\n"
    "\n"
    "Log and stream:\n"
    "      --log FILE        also save the build's output in FILE\n"
    "      --stream FILE     save diagpipe's message stream in FILE\n"
    "\n"
    "Reports (any number; each is written beside FILE and renamed into place\n"
    "when complete):\n"
    "      --text FILE       file:line:column: message lines\n"
    "      --jsonl FILE      one JSON object per message\n"
    "      --sarif FILE      a SARIF 2.1.0 log\n"
    "      --gitlab FILE     a GitLab Code Quality report\n"
    "      --junit FILE      a JUnit XML report, a test case per message\n"
    "      --encoding NAME   code page of names and texts (default utf-8)\n"
    "      --path-map FROM=TO  a name that begins with FROM begins with TO\n"
    "                        instead; may be given more than once\n"
    "      --source-root DIR   look names up under DIR and show them relative\n"
    "                        to it\n"
    "      --max-results N   leave results past the first N out of the SARIF\n"
    "                        (default 25000), GitLab and JUnit (default: no\n"
    "                        limit) reports\n"
    "      --plain-level LEVEL  the level of a message without a severity word:\n"
    "                        error, warning (default) or note\n"
    "\n"
    "GitHub Actions (on by default when GITHUB_ACTIONS is true):\n"
    "      --github          after the build, annotations (errors first) and a\n"
    "                        notice of those left out; a Markdown summary to\n"
    "                        the file GITHUB_STEP_SUMMARY names\n"
    "      --no-github       neither\n"
    "      --annotations N   at most N annotations of each kind (default 10,\n"
    "                        GitHub's limit per step; at most 1000)\n"
    "\n"
    "Build gate:\n"
    "      --fail-on LEVEL   exit with status 3 when the build succeeded but\n"
    "                        reported a message at LEVEL or above: error,\n"
    "                        warning or never (default); under --baseline,\n"
    "                        new-error or new-warning count only new messages\n"
    "      --summary         write one line of counts to standard error\n"
    "\n"
    "Baseline:\n"
    "      --baseline LOG    compare with LOG, a SARIF log diagpipe wrote, in\n"
    "                        every report (read before the build starts): each\n"
    "                        message is new or unchanged, and LOG's results that\n"
    "                        none matched are absent; new ones are annotated first\n"
    "      --baseline-show WHICH  new: only the new messages, in every report;\n"
    "                        all: every one, GitLab and JUnit too\n"
    "      --write-baseline FILE  write the run's SARIF log, every result in it,\n"
    "                        as the next baseline (not after a broken stream or\n"
    "                        a run cut short)\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP are passed to the build's process group; the\n"
    "reports are then finished with what arrived and say the run was cut short.\n"
    "\n"
    "Exit status: the build's own; 128 + N for a build killed by signal N;\n"
    "3 when the build succeeded and --fail-on's level was reached; 1 for a bad\n"
    "option, or after a successful build when a report could not be written;\n"
    "127 when COMMAND cannot be started.\n";

namespace {

// Each entry gives the name, whether a value follows, and for --help the short letter h.
constexpr cli::option_spec long_options[] = {
    {"--log", true},           {"--stream", true},
    {"--text", true},          {"--jsonl", true},
    {"--sarif", true},         {"--gitlab", true},
    {"--junit", true},         {"--encoding", true},
    {"--path-map", true},      {"--source-root", true},
    {"--max-results", true},   {"--plain-level", true},
    {"--github", false},       {"--no-github", false},
    {"--annotations", true},   {"--fail-on", true},
    {"--summary", false},      {"--help", false, 'h'},
    {"--version", false},      {"--baseline", true},
    {"--baseline-show", true}, {"--write-baseline", true},
};

// The options that ask for a report, and its form.
struct report_option {
    std::string_view name;
    dump::output_format format;
};
// Each of these options may be given any number of times, and each adds one report request.
constexpr report_option report_options[] = {
    {"--text", dump::output_format::text},   {"--jsonl", dump::output_format::jsonl},
    {"--sarif", dump::output_format::sarif}, {"--gitlab", dump::output_format::gitlab},
    {"--junit", dump::output_format::junit},
};

// Wraps the echoed value in single quotes for refusal messages.
std::string quoted(std::string_view value) {
    // Appended, not added: GCC 12 at -O3 warns of an overlap that
    // "'" + s cannot have.
    std::string q(1, '\'');
    q += dump::echoed(value);
    q += '\'';
    return q;
}

} // namespace

// Reads options until the first word that is not one. --help or --version returns at once, before
// later words or the checks below. Later options overwrite earlier ones (--log, --github and
// --no-github), while reports add up.
parse_outcome parse_command_line(const std::vector<std::string>& args, run_settings& s,
                                 std::string& message) {
    // refuse adds the pointer to --help. refused hands over text that is already whole.
    auto refuse = [&message](std::string what) {
        message = std::move(what) + " (see --help)";
        return parse_outcome::refused;
    };
    // The scanner's and the shared values' refusals come whole.
    auto refused = [&message](std::string& whole) {
        message = std::move(whole);
        return parse_outcome::refused;
    };
    cli::option_scan scan(args, long_options);
    cli::scanned_word word = scan.next();
    for (; word.kind == cli::word_kind::option; word = scan.next()) {
        std::string_view arg = word.option->name;
        std::string_view value = word.value;
        if (arg == "--help")
            return parse_outcome::help;
        if (arg == "--version")
            return parse_outcome::version;
        // An empty value is most often a CI variable left unset: refused,
        // not taken for a choice.
        if (word.option->takes_value && value.empty() && arg != "--path-map")
            return refuse(std::string(arg) + ": the value is empty");
        const report_option* report = nullptr;
        for (const auto& r : report_options) {
            if (r.name == arg)
                report = &r;
        }
        std::string refusal;
        if (report != nullptr) {
            s.reports.push_back(report_request{report->format, std::string(value)});
        } else if (arg == "--log") {
            s.log_path = std::string(value);
        } else if (arg == "--stream") {
            s.stream_path = std::string(value);
        } else if (arg == "--github") {
            s.github = 1;
        } else if (arg == "--no-github") {
            s.github = 0;
        } else if (arg == "--annotations") {
            // Accepts a count from 0 to max_annotations.
            if (!cli::read_count(arg, value, 0, max_annotations, s.annotations, refusal))
                return refused(refusal);
        } else if (cli::take_report_option(arg, value, s, refusal) == cli::option_taken::refused) {
            return refused(refusal);
        }
    }
    // A word the scanner refused ends the loop. Its reason already names the option.
    if (word.kind == cli::word_kind::refused)
        return refused(word.refusal);
    // The command begins at the first word that is no option.
    if (word.kind == cli::word_kind::operand)
        s.command.assign(args.begin() + static_cast<std::ptrdiff_t>(word.index), args.end());
    // Set when the options ran to the end of the arguments without an operand.
    if (s.command.empty())
        return refuse("no command given");
    // Runs after every option is read, since it judges the options together.
    if (std::string refusal; !cli::baseline_options_fit(s, refusal))
        return refused(refusal);
    // A max_results of 0 is treated as not asked for. A nonzero value needs at least one report
    // whose format takes it, so --text or --jsonl alone are refused.
    if (s.max_results != 0 &&
        std::none_of(s.reports.begin(), s.reports.end(),
                     [](const report_request& r) { return dump::takes_max_results(r.format); }))
        return refuse("--max-results is for --sarif, --gitlab and --junit reports");
    // Two reports, or a report and the log or the stream, in one file would
    // overwrite each other.
    std::vector<std::string> names;
    for (const report_request& r : s.reports)
        names.push_back(r.path);
    // The baseline may be the file the next one replaces: it is read first.
    for (const std::string* p : {&s.log_path, &s.stream_path, &s.write_baseline}) {
        if (!p->empty())
            names.push_back(*p);
    }
    // After sorting, equal names sit side by side, so adjacent_find finds a repeat. Names are
    // compared as exact strings. For example, --text out --sarif out is refused as "'out' is named
    // for two outputs".
    std::sort(names.begin(), names.end());
    if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
        return refuse(quoted(*twice) + " is named for two outputs");
    // Only reached after every check above has passed.
    return parse_outcome::run;
}

} // namespace diagpipe::run
