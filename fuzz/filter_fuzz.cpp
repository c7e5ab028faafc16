// Fuzzes the whole filter in-process.  The first two bytes choose the chunk
// size and how the input is handed over; the rest is the input.  Whatever
// the input, the stream must be sound and must not depend on the chunking.

#include "core/driver.h"
#include "core/line_scan.h"
#include "fuzz_check.h"
#include "reader/stream_reader.h"
#include "recognize/text_helpers.h"
#include "support/memory_platform.h"

#include <cstdint>
#include <string>

namespace {

using diagpipe::fuzz::require;
namespace reader = diagpipe::reader;

std::string run(const std::string& input, std::size_t chunk, bool seekable, std::size_t max_read,
                void (*main_loop)(diagpipe::filter_run&) = diagpipe::read_lines,
                bool pauses = false,
                diagpipe::scan_variant variant = diagpipe::best_scan_variant()) {
    diagpipe::test::memory_platform io(input);
    io.memory_figure = 2 * chunk;
    io.input_seekable = seekable;
    io.max_read = max_read;
    io.pauses = pauses;
    require(diagpipe::run_filter(io, diagpipe::default_parser_order(), main_loop, variant) ==
                diagpipe::exit_ok,
            "a run over memory ends with status 0");
    return io.output;
}

void check_stream(const std::string& stream) {
    auto decoded = reader::decode_stream(
        {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
    if (decoded.defect)
        (void)std::fprintf(stderr, "%s\n", reader::describe(*decoded.defect).c_str());
    require(!decoded.defect, "the stream passes the strict reader");
    const std::string* last_file = nullptr;
    for (const auto& r : decoded.records) {
        if (r.kind == reader::record_kind::file) {
            require(last_file == nullptr || *last_file != r.text,
                    "no file record repeats the name of the one before it");
            last_file = &r.text;
        } else {
            require(r.column == 1, "the column is always 1");
        }
    }
}

constexpr diagpipe::scan_variant all_scans[] = {
    diagpipe::scan_variant::plain, diagpipe::scan_variant::sse2, diagpipe::scan_variant::avx2,
    diagpipe::scan_variant::neon};

// The wide scans find what the plain ones find, at every alignment.
void check_fast_scans(const std::string& input, std::size_t shift) {
    alignas(16) char text[256 + 32] = {};
    std::size_t n = input.size() < 256 ? input.size() : 256;
    input.copy(text + shift, n);
    for (char c : {'(', ')'})
        require(diagpipe::find_char_fast(text + shift, c) == diagpipe::find_char(text + shift, c),
                "find_char_fast matches find_char");
    auto* begin = reinterpret_cast<unsigned char*>(text + shift);
    unsigned char* stop = diagpipe::find_line_stop_plain(begin, begin + n);
    require(diagpipe::find_line_stop(begin, begin + n) == stop,
            "find_line_stop matches its plain form");
    // The first pass's windows, in every variant here, against the plain one.
    if (n >= diagpipe::scan_width) {
        diagpipe::scan_bits plain = diagpipe::scan_for(diagpipe::scan_variant::plain)(begin);
        for (auto v : all_scans) {
            diagpipe::scan_bits bits = diagpipe::scan_for(v)(begin);
            require(bits.stops == plain.stops && bits.parens == plain.parens,
                    "every variant of the first pass finds the plain one's bits");
        }
    }
    // The quiet-block checks against the rule: no '*', NUL, Ctrl-Z or lone
    // CR among the block's bytes, the one behind telling a CR LF.
    if (n > diagpipe::scan_width) {
        bool quiet = true;
        for (std::size_t k = 0; k < diagpipe::scan_width; ++k) {
            unsigned char c = begin[k];
            if (c == '*' || c == 0 || c == 0x1A || (c == '\r' && begin[k + 1] != '\n'))
                quiet = false;
        }
        for (auto v : all_scans) {
            diagpipe::quiet_scan check = diagpipe::quiet_for(v);
            if (diagpipe::scan_available(v) && check != nullptr)
                require(check(begin) == quiet, "every quiet-block check follows the rule");
        }
    }
    unsigned char* paren = begin;
    require(diagpipe::find_line_stop<true>(begin, begin + n, &paren) == stop &&
                paren == std::memchr(begin, '(', static_cast<std::size_t>(stop - begin)),
            "find_line_stop finds the first '(' before the stop");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Small chunks put every kind of byte at a chunk boundary; chunks past
    // sixty-four bytes let the first pass's windows meet them too.
    std::size_t chunk = data[0] < 160 ? 1 + data[0] % 40 : data[0] < 250 ? data[0] - 119 : 32000;
    std::size_t max_read = 1 + data[1] % 5;
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    check_fast_scans(input, data[1] % 16);
    std::string stream = run(input, chunk, true, 0);
    check_stream(stream);

    // The fast main loop gives the bytes of the byte-at-a-time one.
    require(run(input, chunk, true, 0, diagpipe::read_lines_bytewise) == stream,
            "the span-scanning main loop matches the bytewise one");

    // Every variant of the first pass that runs here gives the same bytes.
    for (auto v : all_scans) {
        if (diagpipe::scan_available(v))
            require(run(input, chunk, true, 0, diagpipe::read_lines, false, v) == stream,
                    "every variant of the first pass gives the same stream");
    }

    // A pipe that hands over a few bytes at a time reads the same chunks.
    require(run(input, chunk, false, max_read) == stream,
            "a pipe with short reads gives the same stream as a file");

    // A live pipe that pauses after each read: its complete lines go out
    // early, with the same bytes, through either main loop.
    require(run(input, chunk, false, max_read, diagpipe::read_lines, true) == stream,
            "a pausing pipe gives the same stream as a file");
    require(run(input, chunk, false, max_read, diagpipe::read_lines_bytewise, true) == stream,
            "a pausing pipe gives the same stream through the bytewise loop");

    // Only a Ctrl-Z makes the chunk size matter.
    if (input.find('\x1A') == std::string::npos)
        require(run(input, 32000, true, 0) == stream,
                "without Ctrl-Z the stream is the same at every chunk size");
    return 0;
}
