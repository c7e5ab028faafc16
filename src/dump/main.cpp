// diagpipe-dump: reads a message stream from a file or standard input,
// checks it, and shows its messages as text, JSON lines or SARIF.

#include "dump/dump.h"
#include "platform/host_io.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace {

using namespace diagpipe;
using namespace diagpipe::dump;

const char* const program = "diagpipe-dump";

const char* const usage_text =
    "Usage: diagpipe-dump [--format text|jsonl|sarif|github] [--encoding NAME] [--check] [FILE]\n"
    "\n"
    "Reads a diagpipe message stream (from FILE, or standard input when FILE is\n"
    "absent or -), checks it, and shows its messages as it reads them.\n"
    "\n"
    "Options:\n"
    "  --format text    file:line:column: message lines (default)\n"
    "  --format jsonl   one JSON object per message\n"
    "  --format sarif   a SARIF 2.1.0 log\n"
    "  --format github  one GitHub Actions workflow command per message\n"
    "  --encoding NAME  code page of names and texts, for JSON and SARIF (default\n"
    "                   utf-8; also latin1, cp437, cp850, a code-page number, or\n"
    "                   any name the system knows)\n"
    "  --check          only check the stream; print nothing if sound\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 sound stream, 2 broken stream, 1 bad option, unreadable\n"
    "input, failed write or no memory.\n";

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

bool format_named(std::string_view name, output_format& format) {
    if (name == "text")
        format = output_format::text;
    else if (name == "jsonl")
        format = output_format::jsonl;
    else if (name == "sarif")
        format = output_format::sarif;
    else if (name == "github")
        format = output_format::github;
    else
        return false;
    return true;
}

int run(int argc, char** argv) {
    set_binary_output();
    dump_options options;
    std::string path = "-";
    bool have_path = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_value = false;
        if (!options_end && arg.rfind("--", 0) == 0 && arg.size() > 2) {
            std::size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_value = true;
            }
        }
        auto take_value = [&]() -> bool {
            if (has_value)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
            if (have_path)
                return complain("more than one FILE given (see --help)");
            path = std::string(arg);
            have_path = true;
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--help" || arg == "-h") {
            return say(usage_text);
        } else if (arg == "--version") {
            return say(std::string(program) + " " DIAGPIPE_VERSION "\n");
        } else if (arg == "--check" && !has_value) {
            options.check_only = true;
        } else if (arg == "--format") {
            if (!take_value())
                return complain("--format needs a value (see --help)");
            if (!format_named(value, options.format))
                return complain("--format: '" + std::string(value) +
                                "' is not one of text, jsonl, sarif, github (see --help)");
        } else if (arg == "--encoding") {
            if (!take_value())
                return complain("--encoding needs a value (see --help)");
            options.encoding = std::string(value);
        } else {
            return complain("unknown option '" + std::string(argv[i]) + "' (see --help)");
        }
    }

    int error = 0;
    int fd = open_input(path, error);
    if (fd < 0)
        return complain(path + ": " + error_text(error));
    if (path != "-")
        options.input_name = path;

    file_streams io(fd);
    std::string err;
    int status = run_dump(options, io, err);
    close_input(fd);
    if (status != exit_sound)
        (void)complain(err);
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
