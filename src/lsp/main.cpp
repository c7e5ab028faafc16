// diagpipe-lsp: a language server that runs the build on save, pipes it
// through diagpipe, and publishes the diagnostics as they arrive.

#include "lsp/server.h"
#include "platform/host_io.h"
#include "platform/process.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const usage_text =
    "Usage: diagpipe-lsp\n"
    "\n"
    "A language server over standard input and output (Language Server\n"
    "Protocol 3.17).  It runs the build (the setting diagpipe.command) in the\n"
    "workspace folder on save, pipes its output through diagpipe, and\n"
    "publishes the diagnostics as they arrive.  See diagpipe-lsp(1).\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

int say(const char* text) {
    std::size_t n = std::strlen(text);
    diagpipe::io_result wr = diagpipe::write_some(diagpipe::standard_output,
                                                  reinterpret_cast<const unsigned char*>(text), n);
    return wr.status == diagpipe::io_status::ok && wr.count == n ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return say(usage_text);
        if (arg == "--version")
            return say("diagpipe-lsp " DIAGPIPE_VERSION "\n");
        // Clients add --stdio; it is what the server speaks anyway.
        if (arg == "--stdio")
            continue;
        (void)std::fprintf(stderr, "diagpipe-lsp: unknown option '%s' (see --help)\n", argv[i]);
        return 1;
    }
    diagpipe::set_binary_input();
    diagpipe::set_binary_output();
#ifdef SIGPIPE
    // A client that goes away shows as a failed write, not a signal.
    (void)std::signal(SIGPIPE, SIG_IGN);
#endif
    std::string beside = diagpipe::program_beside("diagpipe");
    diagpipe::lsp::server_options options;
    if (!beside.empty())
        options.filter = beside;
    diagpipe::lsp::server server(options);
    return server.run();
}
