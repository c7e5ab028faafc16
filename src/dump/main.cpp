// diagpipe-dump: reads a message stream from a file or standard input,
// checks it, and shows its messages as text, JSON lines or SARIF.

#include "dump/dump.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace diagpipe::dump;

const char* const program = "diagpipe-dump";

bool read_all(const std::string& path, std::vector<unsigned char>& data, std::string& err) {
    FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        data.insert(data.end(), buf, buf + n);
    bool ok = std::ferror(in) == 0;
    if (!ok)
        err = (path == "-" ? std::string("standard input") : path) + ": read error";
    if (in != stdin)
        (void)std::fclose(in); // read-only: nothing is lost if closing fails
    return ok;
}

int run(int argc, char** argv) {
    CLI::App app{"Reads a diagpipe message stream (from FILE, or standard input when FILE is\n"
                 "absent or -), checks it, and shows its messages.",
                 program};
    dump_options options;
    std::string path = "-";
    const std::map<std::string, output_format> formats = {
        {"text", output_format::text},
        {"jsonl", output_format::jsonl},
        {"sarif", output_format::sarif},
    };
    std::string format_name = "text";
    app.add_option("--format", format_name,
                   "text: file:line:column: message lines (default); jsonl: one JSON object "
                   "per message; sarif: a SARIF 2.1.0 log")
        ->check(CLI::IsMember(formats));
    app.add_option("--encoding", options.encoding,
                   "code page of names and texts, for JSON and SARIF (default utf-8; also "
                   "latin1, cp437, cp850, or any name iconv knows)");
    app.add_flag("--check", options.check_only, "only check the stream; print nothing if sound");
    app.add_option("FILE", path, "the stream to read");
    app.set_version_flag("--version", std::string(program) + " " DIAGPIPE_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e); // --help or --version
        (void)std::fprintf(stderr, "%s: %s (see --help)\n", program, e.what());
        return exit_usage;
    }

    options.format = formats.at(format_name);

    std::vector<unsigned char> data;
    std::string err;
    if (!read_all(path, data, err)) {
        (void)std::fprintf(stderr, "%s: %s\n", program, err.c_str());
        return exit_usage;
    }

    std::string out;
    int status = run_dump(options, data, out, err);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        (void)std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(errno));
        return exit_usage;
    }
    if (!err.empty())
        (void)std::fprintf(stderr, "%s: %s\n", program, err.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Only running out of memory can throw past run(); say so in one line.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "%s: %s\n", program, e.what());
        return exit_usage;
    }
}
