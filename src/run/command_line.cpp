// diagpipe-run's options, each checked as it is read.

#include "run/command_line.h"

#include "dump/echo.h"

#include <algorithm>
#include <string_view>

namespace diagpipe::run {

const char* const usage_text =
    "Usage: diagpipe-run [OPTION]... [--] COMMAND [ARG]...\n"
    "\n"
    "Runs COMMAND (no shell unless it names one) with its standard output and\n"
    "error in one pipe, passes every byte of that to standard output as it\n"
    "comes, puts the same bytes through diagpipe, and writes the reports asked\n"
    "for from its stream once the build has ended.\n"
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
    "                        warning or never (default)\n"
    "      --summary         write one line of counts to standard error\n"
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

struct long_option {
    std::string_view name;
    bool takes_value;
};
constexpr long_option long_options[] = {
    {"--log", true},      {"--stream", true},      {"--text", true},        {"--jsonl", true},
    {"--sarif", true},    {"--gitlab", true},      {"--junit", true},       {"--encoding", true},
    {"--path-map", true}, {"--source-root", true}, {"--max-results", true}, {"--plain-level", true},
    {"--github", false},  {"--no-github", false},  {"--annotations", true}, {"--fail-on", true},
    {"--summary", false}, {"--help", false},       {"--version", false},
};

// The options that ask for a report, and its form.
struct report_option {
    std::string_view name;
    dump::output_format format;
};
constexpr report_option report_options[] = {
    {"--text", dump::output_format::text},   {"--jsonl", dump::output_format::jsonl},
    {"--sarif", dump::output_format::sarif}, {"--gitlab", dump::output_format::gitlab},
    {"--junit", dump::output_format::junit},
};

// The largest count taken: 18 digits, which no 64-bit sum can overflow.
constexpr std::size_t max_count_digits = 18;

// A count of at least least, in decimal digits alone.
bool count_named(std::string_view value, unsigned long long least, unsigned long long& n) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
    if (value.size() > max_count_digits)
        return false;
    n = 0;
    for (char c : value)
        n = n * 10 + static_cast<unsigned>(c - '0');
    return n >= least;
}

std::string quoted(std::string_view value) {
    // Appended, not added: GCC 12 at -O3 warns of an overlap that
    // "'" + s cannot have.
    std::string q(1, '\'');
    q += dump::echoed(value);
    q += '\'';
    return q;
}

} // namespace

parse_outcome parse_command_line(const std::vector<std::string>& args, run_settings& s,
                                 std::string& message) {
    auto refuse = [&message](std::string what) {
        message = std::move(what) + " (see --help)";
        return parse_outcome::refused;
    };
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // The command begins at the first word that is no option.
        if (arg.empty() || arg[0] != '-' || arg == "-")
            break;
        std::string_view value;
        bool has_value = false;
        if (arg == "-h") {
            arg = "--help";
        } else if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const long_option* option = nullptr;
        for (const auto& o : long_options) {
            if (o.name == arg)
                option = &o;
        }
        if (option == nullptr)
            return refuse("unknown option " + quoted(arg));
        if (!option->takes_value && has_value)
            return refuse(std::string(arg) + " takes no value");
        if (option->takes_value && !has_value) {
            if (i + 1 >= args.size())
                return refuse(std::string(arg) + " needs a value");
            value = args[++i];
        }

        if (arg == "--help")
            return parse_outcome::help;
        if (arg == "--version")
            return parse_outcome::version;
        if (option->takes_value && value.empty() && arg != "--path-map")
            return refuse(std::string(arg) + ": the value is empty");
        const report_option* report = nullptr;
        for (const auto& r : report_options) {
            if (r.name == arg)
                report = &r;
        }
        if (report != nullptr) {
            s.reports.push_back(report_request{report->format, std::string(value)});
        } else if (arg == "--log") {
            s.log_path = std::string(value);
        } else if (arg == "--stream") {
            s.stream_path = std::string(value);
        } else if (arg == "--encoding") {
            s.encoding = std::string(value);
        } else if (arg == "--path-map") {
            std::pair<std::string, std::string> map;
            if (!dump::parse_path_map(value, map))
                return refuse("--path-map: " + quoted(value) + " is not FROM=TO with a FROM");
            s.paths.maps.push_back(std::move(map));
        } else if (arg == "--source-root") {
            s.paths.source_root = std::string(value);
        } else if (arg == "--max-results") {
            if (!count_named(value, 1, s.max_results))
                return refuse("--max-results: " + quoted(value) +
                              " is not a whole number from 1 to 999999999999999999");
        } else if (arg == "--plain-level") {
            if (!dump::plain_level_named(value, s.plain))
                return refuse("--plain-level: " + quoted(value) +
                              " is not one of error, warning, note");
        } else if (arg == "--fail-on") {
            if (value == "error")
                s.fail_on = dump::fail_level::error;
            else if (value == "warning")
                s.fail_on = dump::fail_level::warning;
            else if (value == "never")
                s.fail_on = dump::fail_level::never;
            else
                return refuse("--fail-on: " + quoted(value) +
                              " is not one of error, warning, never");
        } else if (arg == "--github") {
            s.github = 1;
        } else if (arg == "--no-github") {
            s.github = 0;
        } else if (arg == "--annotations") {
            if (!count_named(value, 0, s.annotations) || s.annotations > max_annotations)
                return refuse("--annotations: " + quoted(value) +
                              " is not a whole number from 0 to " +
                              std::to_string(max_annotations));
        } else if (arg == "--summary") {
            s.summary = true;
        }
    }
    s.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (s.command.empty())
        return refuse("no command given");
    if (s.max_results != 0 &&
        std::none_of(s.reports.begin(), s.reports.end(),
                     [](const report_request& r) { return dump::takes_max_results(r.format); }))
        return refuse("--max-results is for --sarif, --gitlab and --junit reports");
    // Two reports, or a report and the log or the stream, in one file would
    // overwrite each other.
    std::vector<std::string> names;
    for (const report_request& r : s.reports)
        names.push_back(r.path);
    for (const std::string* p : {&s.log_path, &s.stream_path}) {
        if (!p->empty())
            names.push_back(*p);
    }
    std::sort(names.begin(), names.end());
    if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
        return refuse(quoted(*twice) + " is named for two outputs");
    return parse_outcome::run;
}

} // namespace diagpipe::run
