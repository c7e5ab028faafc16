// Fuzzes diagpipe-lsp's framing and dispatch on arbitrary client bytes,
// handed over in pieces: nothing crashes or hangs, and every message the
// server writes is framed soundly and is a JSON-RPC 2.0 object.  Builds are
// off, so that no input can run a command.

#include "fuzz_check.h"
#include "lsp/server.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using diagpipe::fuzz::require;
using nlohmann::json;

// Checks the framed messages in out and removes them.
void check_written(std::string& out) {
    for (;;) {
        std::size_t end = out.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        require(out.rfind("Content-Length: ", 0) == 0, "a message begins with its length");
        std::size_t length = std::stoul(out.substr(16, end - 16));
        require(out.size() >= end + 4 + length, "a message is written whole");
        json m = json::parse(out.substr(end + 4, length), nullptr, false);
        require(m.is_object() && m.value("jsonrpc", "") == "2.0", "a JSON-RPC 2.0 object");
        out.erase(0, end + 4 + length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses how the rest is handed over.
    std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (!rest.empty())
        rest.remove_prefix(1);
    std::string out;
    diagpipe::lsp::server_options options;
    options.builds = false;
    options.write = [&out](std::string_view bytes) {
        out.append(bytes);
        return true;
    };
    diagpipe::lsp::server server(options);
    while (!rest.empty()) {
        std::size_t n = std::min(piece, rest.size());
        bool going = server.take_input(rest.substr(0, n));
        rest.remove_prefix(n);
        check_written(out);
        if (!going)
            break;
    }
    require(out.empty() || out.find("\r\n\r\n") == std::string::npos, "nothing left half-read");
    return 0;
}
