// diagpipe-dump: reads a message stream from a file or standard input,
// checks it, and shows its messages as text, JSON lines, SARIF, or the
// forms of CI services (GitHub, GitLab, JUnit XML).

#include "cli/option_scan.h"
#include "cli/option_values.h"
#include "dump/dump.h"
#include "dump/echo.h"
#include "platform/file_tree.h"
#include "platform/host_io.h"
#include "run/report_file.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace diagpipe;
using namespace diagpipe::dump;

// The prefix of every line this program writes to standard error, and the first word of the
// --version line.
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
    "                        above: error, warning or never (default); under\n"
    "                        --baseline, new-error or new-warning count only\n"
    "                        the new messages\n"
    "      --summary         write one line of counts to standard error\n"
    "      --plain-level LEVEL  the level of a message without a severity word\n"
    "                        (as severity-prefix tools' are), in every form, the\n"
    "                        gate and the counts: error, warning (default) or\n"
    "                        note (information is taken for note)\n"
    "\n"
    "Baseline:\n"
    "      --baseline LOG    compare with LOG, a SARIF log diagpipe wrote: each\n"
    "                        message is new or unchanged, and LOG's results that\n"
    "                        none matched are absent (fixed)\n"
    "      --baseline-show WHICH  new: only the new messages, in every form; all:\n"
    "                        every one, GitLab and JUnit too (by default they\n"
    "                        show the new ones, the other forms all)\n"
    "      --write-baseline FILE  write the run's SARIF log, every result in it,\n"
    "                        to FILE as the next baseline (beside its name,\n"
    "                        renamed into place)\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 sound stream, 1 bad option, unreadable input, failed write\n"
    "or no memory, 2 broken stream, 3 a message at or above --fail-on's level.\n";

// Streams for run_dump: reads come from the opened input descriptor and writes go to standard
// output. next_baseline hands out the staged report file, or null when --write-baseline was not
// given.
class file_streams final : public dump_streams {
  public:
    // next stays null unless a --write-baseline file was opened; the object does not own it, and
    // run_program's unique_ptr keeps it alive across run_dump.
    explicit file_streams(int input, diagpipe::run::report_file* next = nullptr)
        : input_(input), next_(next) {}
    io_result read_input(unsigned char* buf, std::size_t n) override {
        return read_some(input_, buf, n);
    }
    io_result write_output(const unsigned char* buf, std::size_t n) override {
        return write_some(standard_output, buf, n);
    }
    // The report_file is passed as the output_sink that run_dump writes the next baseline into; it
    // is committed or dropped only after run_dump returns.
    output_sink* next_baseline() override { return next_; }

  private:
    int input_;
    diagpipe::run::report_file* next_;
};

// Returns exit_usage so that a caller can end with `return complain(...)`; callers that keep
// another status cast the result away.
int complain(const std::string& what) {
    (void)std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    return exit_usage;
}

// Writes text to standard output; a failed write is a failed run.
int say(const std::string& text) {
    // standard_input only fills the constructor's input slot; this text goes through output to
    // standard output, and nothing is read here.
    file_streams io(standard_input);
    output out(io);
    out.put(text);
    // Without a flush the text could sit in output's buffer, and a failed write would go unseen;
    // such a failure ends the run with exit_usage.
    if (!out.flush())
        return complain("standard output: " + error_text(out.error()));
    return exit_sound;
}

// The forms by name, in the order --help and the refusal list them.
constexpr std::string_view form_names[] = {"text", "jsonl", "sarif", "github", "gitlab", "junit"};
// read_one_of's index into form_names picks forms[i], so the two arrays must keep the same order;
// the static_assert checks only that their lengths match.
constexpr output_format forms[] = {output_format::text,   output_format::jsonl,
                                   output_format::sarif,  output_format::github,
                                   output_format::gitlab, output_format::junit};
static_assert(std::size(form_names) == std::size(forms));

// Indexed the same way; the chosen name is kept in color and resolved once all options have been
// scanned.
constexpr std::string_view colour_names[] = {"auto", "always", "never"};

// The options, whether each takes a value, and the letters of -f and -h.
constexpr cli::option_spec long_options[] = {
    {"--format", true, 'f'}, {"--encoding", true},      {"--color", true},
    {"--check", false},      {"--path-map", true},      {"--source-root", true},
    {"--fail-on", true},     {"--summary", false},      {"--help", false, 'h'},
    {"--version", false},    {"--max-results", true},   {"--plain-level", true},
    {"--baseline", true},    {"--baseline-show", true}, {"--write-baseline", true},
};

// The colour rule of --color auto: a terminal that has not asked for none.
bool colour_wanted() {
    // Once NO_COLOR is set, its value is ignored and colour is off, even when that value is empty.
    bool set = false;
    (void)environment("NO_COLOR", set);
    if (set)
        return false;
    // Of TERM, only the value "dumb" turns colour off; a terminal is still needed.
    std::string term = environment("TERM", set);
    return output_is_terminal() && term != "dumb";
}

int run_program(int argc, char** argv) {
    set_binary_output();
    dump_options options;
    std::string path = "-";
    bool have_path = false;
    std::string_view color = "auto";
    // argv[0] is skipped when present; with argc 0 the range is empty, and no operand leaves path
    // as "-".
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::option_scan scan(words, long_options);
    for (;;) {
        cli::scanned_word word = scan.next();
        if (word.kind == cli::word_kind::end)
            break;
        if (word.kind == cli::word_kind::refused)
            return complain(word.refusal);
        if (word.kind == cli::word_kind::operand) {
            // Only one operand is taken, so a second FILE is refused rather than silently
            // replacing the first.
            if (have_path)
                return complain("more than one FILE given (see --help)");
            path = std::string(word.value);
            have_path = true;
            continue;
        }
        std::string_view arg = word.option->name;
        std::string_view value = word.value;
        std::string refusal;
        // read_one_of sets i to the position of the name it matched.
        std::size_t i = 0;
        // --help and --version answer at once: options after them are not scanned, and none before
        // them take effect.
        if (arg == "--help")
            return say(usage_text);
        if (arg == "--version")
            return say(std::string(program) + " " DIAGPIPE_VERSION "\n");
        if (arg == "--check") {
            options.check_only = true;
        } else if (arg == "--format") {
            if (!cli::read_one_of(arg, value, form_names, true, i, refusal))
                return complain(refusal);
            options.format = forms[i];
        } else if (arg == "--color") {
            if (!cli::read_one_of(arg, value, colour_names, false, i, refusal))
                return complain(refusal);
            color = colour_names[i];
        } else if (cli::take_report_option(arg, value, options, refusal) ==
                   cli::option_taken::refused) {
            return complain(refusal);
        }
    }
    // The colour choice is made after the scan, so the last --color given wins, and auto checks
    // the terminal and environment only once.
    options.color = color == "always" || (color == "auto" && colour_wanted());

    // A max_results of 0 counts as not given, so only a limit given explicitly with a form that
    // does not take one is refused.
    if (options.max_results != 0 && !takes_max_results(options.format))
        return complain("--max-results is for --format sarif, gitlab and junit (see --help)");
    if (std::string refusal; !cli::baseline_options_fit(options, refusal))
        return complain(refusal);
    // The baseline log and the stream would both read from the same standard input, so the pair is
    // refused before anything is opened.
    if (options.baseline == "-" && path == "-")
        return complain("--baseline - and the stream cannot both be standard input (see --help)");

    int error = 0;
    // A negative descriptor means the open failed, and error holds the reason, which error_text
    // turns into words.
    int fd = open_input(path, error);
    if (fd < 0)
        return complain(echoed(path) + ": " + error_text(error));
    // When reading standard input, input_name is left as dump_options sets it.
    if (path != "-")
        options.input_name = echoed(path);

    // The next baseline is staged beside its name and renamed into place
    // only after a whole, sound run.
    std::unique_ptr<diagpipe::run::report_file> next;
    if (!options.write_baseline.empty()) {
        // The target is opened before any input is read, so an unusable path fails at once; the
        // input descriptor is closed on that path too.
        next = std::make_unique<diagpipe::run::report_file>();
        std::string why;
        if (!next->open(options.write_baseline, why)) {
            close_input(fd);
            return complain(why);
        }
    }
    file_streams io(fd, next.get());
    std::string err;
    message_counts counts;
    // run_dump fills err with the failure's line, and fills counts for the left-out, summary and
    // baseline lines below.
    int status = run_dump(options, io, err, nullptr, &counts);
    close_input(fd);
    // A tripped gate is not an error, so exit_gate is passed through without a message, as
    // exit_sound is.
    if (status != exit_sound && status != exit_gate)
        (void)complain(err);
    // The staged baseline is committed only after a sound run or a tripped gate. A failed commit
    // turns the status into exit_usage, even when the gate had tripped.
    if (next && (status == exit_sound || status == exit_gate) && !next->commit(nullptr, err))
        status = complain("cannot write " + err);
    else if (next && status == exit_bad_stream)
        (void)complain(echoed(options.write_baseline) +
                       ": not written, since the stream is broken: the baseline would miss "
                       "what came after the defect");
    // Results the report left out are said once, whatever the status.
    if (std::string left_out = left_out_line(counts); !left_out.empty())
        (void)std::fprintf(stderr, "%s: %s\n", program, left_out.c_str());
    // A run that read nothing has nothing to sum up.
    if (options.summary && counts.read_input)
        (void)std::fprintf(stderr, "%s: %s\n", program, summary_line(counts).c_str());
    // The baseline line depends on compared, not on read_input, so under --summary it can appear
    // without the counts line.
    if (options.summary && counts.compared)
        (void)std::fprintf(stderr, "%s: %s\n", program, baseline_line(counts.baseline).c_str());
    return status;
}

// Memory is taken at start-up and does not grow; should even that not be
// had, say so in one line and end.  An exception would not do: under a tight
// limit the C++ runtime may have no room left to throw one, and terminates.
[[noreturn]] void out_of_memory() {
    // A static array, so that writing the message needs no allocation; sizeof minus one drops the
    // terminating zero.
    static const char message[] = "diagpipe-dump: out of memory\n";
    (void)write_some(standard_error, reinterpret_cast<const unsigned char*>(message),
                     sizeof message - 1);
    // _Exit skips destructors and atexit handlers, which might try to allocate again.
    std::_Exit(exit_usage);
}

} // namespace

int main(int argc, char** argv) {
    // Installed before anything allocates, so every failed operator new anywhere in the run ends
    // through out_of_memory instead of throwing bad_alloc.
    std::set_new_handler(out_of_memory);
    return run_program(argc, argv);
}
