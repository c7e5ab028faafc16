// diagpipe-dump: reads a message stream from a file or standard input,
// checks it, and shows its messages as text, JSON lines, SARIF, or the
// forms of CI services (GitHub, GitLab, JUnit XML).

#include "dump/dump.h"
#include "dump/echo.h"
#include "platform/file_tree.h"
#include "platform/host_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace diagpipe;
using namespace diagpipe::dump;

const char* const program = "diagpipe-dump";

const char* const usage_text =
    "Usage: diagpipe-dump [OPTION]... [FILE]\n"
    "\n"
    "Reads a diagpipe message stream (from FILE, or standard input when FILE is\n"
    "absent or -), checks it, and shows its messages as it reads them.\n"
    "\n"
    "Output:\n"
    "  -f, --format FORM     text: file:line:column: message lines (default)\n"
    "                        jsonl: one JSON object per message\n"
    "                        sarif: a SARIF 2.1.0 log\n"
    "                        github: GitHub Actions workflow commands\n"
    "                        gitlab: a GitLab Code Quality report\n"
    "                        junit: a JUnit XML report, a test per message\n"
    "      --encoding NAME   code page of names and texts (default utf-8; also\n"
    "                        latin1, cp437, cp850, a code-page number, or any\n"
    "                        name the system knows)\n"
    "      --color WHEN      colour the text form: auto (default: when standard\n"
    "                        output is a terminal, NO_COLOR is unset and TERM is\n"
    "                        not dumb), always or never\n"
    "      --check           only check the stream; print nothing if sound\n"
    "      --max-results N   leave results past the first N out of a SARIF run\n"
    "                        (default 25000, GitHub's limit), a GitLab or a\n"
    "                        JUnit report (default: no limit), and count them\n"
    "\n"
    "File names:\n"
    "      --path-map FROM=TO  a name that begins with FROM (case ignored, \\ and /\n"
    "                        alike) begins with TO instead; may be given more\n"
    "                        than once, and the longest FROM wins\n"
    "      --source-root DIR   look names up under DIR, case ignored where no\n"
    "                        exact name is there, and show them relative to it\n"
    "\n"
    "Build gate:\n"
    "      --fail-on LEVEL   exit with status 3 when a message is at LEVEL or\n"
    "                        above: error, warning or never (default)\n"
    "      --summary         write one line of counts to standard error\n"
    "      --plain-level LEVEL  the level of a message without a severity word\n"
    "                        (as severity-prefix tools' are), in every form, the\n"
    "                        gate and the counts: error, warning (default) or\n"
    "                        note (information is taken for note)\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 sound stream, 1 bad option, unreadable input, failed write\n"
    "or no memory, 2 broken stream, 3 a message at or above --fail-on's level.\n";

class file_streams final : public dump_streams {
  public:
    explicit file_streams(int input) : input_(input) {}
    io_result read_input(unsigned char* buf, std::size_t n) override {
        return read_some(input_, buf, n);
    }
    io_result write_output(const unsigned char* buf, std::size_t n) override {
        return write_some(standard_output, buf, n);
    }

  private:
    int input_;
};

int complain(const std::string& what) {
    (void)std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    return exit_usage;
}

// Writes text to standard output; a failed write is a failed run.
int say(const std::string& text) {
    file_streams io(standard_input);
    output out(io);
    out.put(text);
    if (!out.flush())
        return complain("standard output: " + error_text(out.error()));
    return exit_sound;
}

// The forms by name, in the order --help and the refusal list them.
constexpr std::pair<std::string_view, output_format> forms[] = {
    {"text", output_format::text},     {"jsonl", output_format::jsonl},
    {"sarif", output_format::sarif},   {"github", output_format::github},
    {"gitlab", output_format::gitlab}, {"junit", output_format::junit},
};

bool format_named(std::string_view name, output_format& format) {
    for (const auto& [n, f] : forms) {
        if (n == name) {
            format = f;
            return true;
        }
    }
    return false;
}

// The largest count taken: 18 digits, which no 64-bit sum can overflow.
constexpr std::string_view largest_count = "999999999999999999";

// VALUE without its leading zeros, when it is decimal digits alone.
std::optional<std::string_view> count_digits(std::string_view value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
    return value;
}

// A count of 1 or more, in decimal digits alone.
bool count_named(std::string_view value, unsigned long long& n) {
    std::optional<std::string_view> digits = count_digits(value);
    if (!digits || digits->empty() || digits->size() > largest_count.size())
        return false;
    n = 0;
    for (char c : *digits)
        n = n * 10 + static_cast<unsigned>(c - '0');
    return true;
}

// The long options, and whether each takes a value.
struct long_option {
    std::string_view name;
    bool takes_value;
};
constexpr long_option long_options[] = {
    {"--format", true},   {"--encoding", true},    {"--color", true},       {"--check", false},
    {"--path-map", true}, {"--source-root", true}, {"--fail-on", true},     {"--summary", false},
    {"--help", false},    {"--version", false},    {"--max-results", true}, {"--plain-level", true},
};

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Of names, the one closest to word, when it is close enough to be what a
// misspelling meant; else empty.
template <typename names_type, typename name_of>
std::string_view closest(std::string_view word, const names_type& names, name_of name) {
    std::string_view best;
    std::size_t best_distance = 4; // farther than this is no misspelling
    for (const auto& n : names) {
        std::size_t d = edit_distance(word, name(n));
        if (d < best_distance) {
            best = name(n);
            best_distance = d;
        }
    }
    return best;
}

// "; did you mean 'X'?" for the closest name, else " (see --help)".
std::string suggestion(std::string_view best) {
    if (best.empty())
        return " (see --help)";
    return "; did you mean '" + std::string(best) + "'?";
}

// "unknown option '--fromat'; did you mean '--format'?"
std::string unknown_option(std::string_view arg) {
    std::string_view best = closest(arg, long_options, [](const long_option& o) { return o.name; });
    return "unknown option '" + echoed(arg) + "'" + suggestion(best);
}

// "--format: 'junt' is not one of text, ..., junit; did you mean 'junit'?"
std::string unknown_format(std::string_view value) {
    std::string what = "--format: '" + echoed(value) + "' is not one of ";
    for (const auto& [n, f] : forms) {
        what += n;
        what += n == std::end(forms)[-1].first ? "" : ", ";
    }
    return what + suggestion(closest(value, forms, [](const auto& f) { return f.first; }));
}

// The colour rule of --color auto: a terminal that has not asked for none.
bool colour_wanted() {
    bool set = false;
    (void)environment("NO_COLOR", set);
    if (set)
        return false;
    std::string term = environment("TERM", set);
    return output_is_terminal() && term != "dumb";
}

int run(int argc, char** argv) {
    set_binary_output();
    dump_options options;
    std::string path = "-";
    bool have_path = false;
    bool options_end = false;
    std::string color = "auto";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            if (have_path)
                return complain("more than one FILE given (see --help)");
            path = std::string(arg);
            have_path = true;
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // -f FORM, -fFORM, --opt VALUE and --opt=VALUE.
        std::string_view value;
        bool has_value = false;
        if (arg.starts_with("-f")) {
            has_value = arg.size() > 2;
            value = arg.substr(2);
            arg = "--format";
        } else if (arg == "-h") {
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
            return complain(unknown_option(arg));
        if (!option->takes_value && has_value)
            return complain(std::string(arg) + " takes no value (see --help)");
        if (option->takes_value && !has_value) {
            if (i + 1 >= argc)
                return complain(std::string(arg) + " needs a value (see --help)");
            value = argv[++i];
        }

        if (arg == "--help")
            return say(usage_text);
        if (arg == "--version")
            return say(std::string(program) + " " DIAGPIPE_VERSION "\n");
        if (arg == "--check") {
            options.check_only = true;
        } else if (arg == "--summary") {
            options.summary = true;
        } else if (arg == "--format") {
            if (!format_named(value, options.format))
                return complain(unknown_format(value));
        } else if (arg == "--encoding") {
            options.encoding = std::string(value);
        } else if (arg == "--color") {
            if (value != "auto" && value != "always" && value != "never")
                return complain("--color: '" + echoed(value) +
                                "' is not one of auto, always, never (see --help)");
            color = std::string(value);
        } else if (arg == "--path-map") {
            std::pair<std::string, std::string> map;
            if (!parse_path_map(value, map))
                return complain("--path-map: '" + echoed(value) +
                                "' is not FROM=TO with a FROM (see --help)");
            options.paths.maps.push_back(std::move(map));
        } else if (arg == "--source-root") {
            // An empty root is a mistake (an unset variable), not "no root".
            if (value.empty())
                return complain("--source-root: the directory's name is empty (see --help)");
            options.paths.source_root = std::string(value);
        } else if (arg == "--max-results") {
            if (!count_named(value, options.max_results)) {
                std::optional<std::string_view> digits = count_digits(value);
                if (digits && digits->size() > largest_count.size())
                    return complain("--max-results: '" + echoed(value) +
                                    "' is too large; the largest is " + std::string(largest_count) +
                                    " (see --help)");
                return complain("--max-results: '" + echoed(value) +
                                "' is not a whole number from 1 on (see --help)");
            }
        } else if (arg == "--plain-level") {
            if (!plain_level_named(value, options.plain))
                return complain("--plain-level: '" + echoed(value) +
                                "' is not one of error, warning, note (see --help)");
        } else if (arg == "--fail-on") {
            if (value == "error")
                options.fail_on = fail_level::error;
            else if (value == "warning")
                options.fail_on = fail_level::warning;
            else if (value == "never")
                options.fail_on = fail_level::never;
            else
                return complain("--fail-on: '" + echoed(value) +
                                "' is not one of error, warning, never (see --help)");
        }
    }
    options.color = color == "always" || (color == "auto" && colour_wanted());

    if (options.max_results != 0 && !takes_max_results(options.format))
        return complain("--max-results is for --format sarif, gitlab and junit (see --help)");

    int error = 0;
    int fd = open_input(path, error);
    if (fd < 0)
        return complain(echoed(path) + ": " + error_text(error));
    if (path != "-")
        options.input_name = echoed(path);

    file_streams io(fd);
    std::string err;
    message_counts counts;
    int status = run_dump(options, io, err, nullptr, &counts);
    close_input(fd);
    if (status != exit_sound && status != exit_gate)
        (void)complain(err);
    // Results the report left out are said once, whatever the status.
    if (std::string left_out = left_out_line(counts); !left_out.empty())
        (void)std::fprintf(stderr, "%s: %s\n", program, left_out.c_str());
    // A run that read nothing has nothing to sum up.
    if (options.summary && counts.read_input)
        (void)std::fprintf(stderr, "%s: %s\n", program, summary_line(counts).c_str());
    return status;
}

// Memory is taken at start-up and does not grow; should even that not be
// had, say so in one line and end.  An exception would not do: under a tight
// limit the C++ runtime may have no room left to throw one, and terminates.
[[noreturn]] void out_of_memory() {
    static const char message[] = "diagpipe-dump: out of memory\n";
    (void)write_some(standard_error, reinterpret_cast<const unsigned char*>(message),
                     sizeof message - 1);
    std::_Exit(exit_usage);
}

} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    return run(argc, argv);
}
