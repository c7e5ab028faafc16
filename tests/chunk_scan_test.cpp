// The first pass's variants against the plain one, bit for bit; and the
// filter's stream the same under each of them, through both formats'
// parsers, at chunk sizes around the window's width.

#include "core/chunk_scan.h"
#include "core/driver.h"
#include "recognize/location_first.h"
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace diagpipe {
namespace {

constexpr scan_variant all_scans[] = {scan_variant::plain, scan_variant::sse2, scan_variant::avx2,
                                      scan_variant::neon};

TEST(chunk_scan, every_variant_finds_the_plain_bits) {
    // Each byte that matters at each position, among bytes that look like
    // them to a careless compare, then random windows of them.
    const unsigned char marked[] = {'\n', '\r', 0, 0x1A, '('};
    const unsigned char others[] = {'a', '\t', ')', 0x0B, 0x0E, 0x1B, 0x8A, 0xA8, 0xFF, '*'};
    std::vector<std::vector<unsigned char>> windows;
    for (unsigned char m : marked) {
        for (std::size_t at = 0; at < scan_width; ++at) {
            std::vector<unsigned char> w(scan_width, others[at % std::size(others)]);
            w[at] = m;
            windows.push_back(w);
        }
    }
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::vector<unsigned char> w(scan_width);
        for (auto& c : w) {
            unsigned pick = random() % 15;
            c = pick < 5 ? marked[pick] : others[pick - 5];
        }
        windows.push_back(w);
    }
    int compared = 0;
    for (scan_variant v : all_scans) {
        if (!scan_available(v))
            continue;
        for (const auto& w : windows) {
            // Off by one byte too: loads need no alignment.
            std::vector<unsigned char> shifted(scan_width + 1, 'x');
            std::copy(w.begin(), w.end(), shifted.begin() + 1);
            const unsigned char* starts[] = {w.data(), shifted.data() + 1};
            for (const unsigned char* p : starts) {
                std::uint64_t stops = 0, parens = 0;
                for (std::size_t i = 0; i < scan_width; ++i) {
                    stops |= std::uint64_t{p[i] <= 0x1A} << i;
                    parens |= std::uint64_t{p[i] == '('} << i;
                }
                scan_bits bits = scan_for(v)(p);
                ASSERT_EQ(bits.stops, stops) << scan_name(v);
                ASSERT_EQ(bits.parens, parens) << scan_name(v);
                scan_bits bare = scan_for(v, false)(p);
                ASSERT_EQ(bare.stops, stops) << scan_name(v);
                ASSERT_EQ(bare.parens, 0u) << scan_name(v);
                ++compared;
            }
        }
    }
    // Every variant that runs here was compared; on x86-64 and aarch64 a
    // wide one is among them.
    int running = 0;
    for (scan_variant v : all_scans)
        running += scan_available(v) ? 1 : 0;
    EXPECT_EQ(compared, 2 * running * static_cast<int>(windows.size()));
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_GE(running, 2);
#endif
}

// A block is quiet without a '*', a NUL, a Ctrl-Z or a lone CR among its
// sixty-four bytes; the byte behind them tells a CR LF from a lone CR.
bool quiet_by_rule(const std::string& b) {
    for (std::size_t k = 0; k < scan_width; ++k) {
        char c = b[k];
        if (c == '*' || c == '\0' || c == '\x1A' || (c == '\r' && b[k + 1] != '\n'))
            return false;
    }
    return true;
}

TEST(chunk_scan, every_variant_finds_the_quiet_blocks) {
    // Each mark at each place, the one behind the block included; then
    // random blocks of them.
    const std::string marks[] = {
        "*",       std::string(1, '\0'), "\x1A", "\r", "\r\n", "\r\r\n", "\n", "\t",
        "\x0B(+)", "\xAA\xDA\x8D"};
    std::vector<std::string> blocks;
    for (const std::string& m : marks) {
        for (std::size_t at = 0; at <= scan_width; ++at) {
            std::string b(scan_width + 1, 'a');
            b.replace(at, m.size(), m);
            b.resize(scan_width + 1);
            blocks.push_back(b);
        }
    }
    std::mt19937 random(9);
    const char bytes[] = {'a', '*', '\0', '\x1A', '\r', '\n', '\t', '(', ' '};
    for (int i = 0; i < 3000; ++i) {
        std::string b(scan_width + 1, 'a');
        for (std::size_t k = 0; k < 3; ++k)
            b[random() % b.size()] = bytes[random() % std::size(bytes)];
        blocks.push_back(b);
    }
    int quiet = 0;
    int checked = 0;
    for (scan_variant v : all_scans) {
        if (!scan_available(v) || quiet_for(v) == nullptr)
            continue;
        ++checked;
        for (const std::string& b : blocks) {
            // Off by one byte too: loads need no alignment.
            const std::string shifted = "x" + b;
            for (const char* p : {b.data(), shifted.data() + 1}) {
                bool found = quiet_for(v)(reinterpret_cast<const unsigned char*>(p));
                ASSERT_EQ(found, quiet_by_rule(b))
                    << scan_name(v) << " " << testing::PrintToString(b);
                quiet += found ? 1 : 0;
            }
        }
    }
    // Both answers came up, where a variant here has the check: AVX2
    // where the CPU has it, NEON on aarch64.
    EXPECT_EQ(checked > 0,
              scan_available(scan_variant::avx2) || scan_available(scan_variant::neon));
    if (checked > 0) {
        EXPECT_GT(quiet, 0);
        EXPECT_LT(quiet, 2 * checked * static_cast<int>(blocks.size()));
    }
}

TEST(chunk_scan, variants_are_named_and_chosen_by_what_runs_here) {
    for (scan_variant v : all_scans) {
        scan_variant found = scan_variant::plain;
        EXPECT_EQ(scan_by_name(scan_name(v), found), scan_available(v)) << scan_name(v);
        if (scan_available(v)) {
            EXPECT_EQ(found, v);
            EXPECT_NE(available_scans().find(scan_name(v)), std::string::npos);
        }
    }
    scan_variant unchanged = scan_variant::sse2;
    EXPECT_FALSE(scan_by_name("AVX2", unchanged));
    EXPECT_FALSE(scan_by_name("", unchanged));
    EXPECT_EQ(unchanged, scan_variant::sse2);
    EXPECT_TRUE(scan_available(best_scan_variant()));
#if defined(__x86_64__)
    // AVX2 exactly where the CPU has it, SSE2 everywhere.
    EXPECT_EQ(scan_available(scan_variant::avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_TRUE(scan_available(scan_variant::sse2));
    EXPECT_EQ(best_scan_variant(),
              __builtin_cpu_supports("avx2") != 0 ? scan_variant::avx2 : scan_variant::sse2);
#endif
#if defined(__aarch64__)
    EXPECT_EQ(best_scan_variant(), scan_variant::neon);
    EXPECT_FALSE(scan_available(scan_variant::sse2));
    EXPECT_FALSE(scan_available(scan_variant::avx2));
#endif
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_FALSE(scan_available(scan_variant::neon));
#endif
    // A variant that runs hands out scans of its own, not the plain ones.
    for (scan_variant v : all_scans) {
        if (v != scan_variant::plain && scan_available(v)) {
            EXPECT_NE(scan_for(v), scan_for(scan_variant::plain)) << scan_name(v);
            EXPECT_NE(scan_for(v, false), scan_for(scan_variant::plain, false)) << scan_name(v);
        }
    }
    EXPECT_EQ(quiet_for(scan_variant::plain), nullptr);
}

// Where the visit must leave the lines of d to the general loop: at the
// first one ended by a lone CR, a NUL or a Ctrl-Z, longer than 132 bytes,
// or ending past the last whole block of sixty-four bytes.  The severity
// prefix's visit (AVX2, NEON) passes over blocks without a '*' whole, and
// so may also
// leave a line whose CR LF straddles the last block's end (straddled), or
// take a line longer than 132 bytes that does not begin with '*'
// (passed_over).
std::size_t where_the_visit_stops(const std::string& d, bool straddled = false,
                                  bool passed_over = false) {
    std::size_t whole = d.size() / scan_width * scan_width;
    for (std::size_t start = 0;;) {
        std::size_t stop = d.find_first_of(std::string("\n\r\0\x1A", 4), start);
        if (stop == std::string::npos || stop >= whole)
            return start;
        bool crlf = d[stop] == '\r' && stop + 1 < d.size() && d[stop + 1] == '\n';
        if (d[stop] != '\n' && !crlf)
            return start;
        if (straddled && crlf && stop + 1 >= whole)
            return start;
        if (stop - start > max_line_length && (!passed_over || d[start] == '*'))
            return start;
        start = stop + (crlf ? 2 : 1);
    }
}

// The visit takes every line it can, in either format and every variant:
// a visit that gives up early leaves the same stream, but leaves the lines
// to the slow loop.
TEST(chunk_scan, the_visit_takes_every_whole_line_it_can) {
    std::mt19937 random(5);
    const std::string lines[] = {"*Warning* a.asm(12) Operand\ttypes",
                                 "**Error** b.asm(3) x",
                                 "a.asm(7) : error A2001: y",
                                 "  Pass 2 (1/3)",
                                 "\t(c) 1992",
                                 ""};
    const std::string halts[] = {"\r", std::string(1, '\0'), "\x1A", std::string(140, '('), ""};
    std::vector<std::string> logs;
    for (int i = 0; i < 600; ++i) {
        std::string d;
        std::size_t size = 64 + random() % 600;
        // Sizes on a block's edge too, so that the last block is whole.
        if (i % 3 == 0)
            size = size / scan_width * scan_width;
        while (d.size() < size) {
            d += lines[random() % std::size(lines)];
            d += std::string(random() % 40, 'x');
            d += random() % 2 != 0 ? "\r\n" : "\n";
        }
        d.resize(size);
        if (i % 4 == 0)
            d.insert(random() % d.size(), halts[random() % std::size(halts)]);
        logs.push_back(d);
    }
    // Lines around the longest taken, at every place of a block.
    for (std::size_t length = max_line_length - 2; length <= max_line_length + 2; ++length) {
        for (std::size_t at = 0; at < scan_width; ++at) {
            std::string d = std::string(at, 'a') + "\n*" + std::string(length - 1, 'x') + "\n";
            logs.push_back(d + std::string(4 * scan_width - d.size(), 'b'));
        }
    }
    int cases = 0;
    int skipped = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::string& d = logs[i];
        std::size_t expected = where_the_visit_stops(d);
        std::size_t soonest = where_the_visit_stops(d, true);
        std::size_t latest = where_the_visit_stops(d, false, true);
        for (scan_variant v : all_scans) {
            if (!scan_available(v))
                continue;
            for (parser format : default_parser_order()) {
                std::vector<unsigned char> data(d.begin(), d.end());
                std::vector<unsigned char> out(max_buffer_size);
                test::memory_platform io("");
                filter_run run;
                run.parser_order = default_parser_order();
                run.active_parser = format;
                run.scan = v;
                run.buffers.io = &io;
                run.buffers.chunk_size = static_cast<std::uint16_t>(out.size());
                run.buffers.output_half = out.data();
                run.buffers.output_pos = out.data();
                run.buffers.input_half = data.data();
                run.buffers.input_pos = data.data();
                run.buffers.input_count = static_cast<std::uint16_t>(data.size());
                unsigned char* left =
                    visit_whole_lines(run, data.data(), data.data() + data.size());
                auto at = static_cast<std::size_t>(left - data.data());
                if (format == parse_location_first) {
                    ASSERT_EQ(at, expected) << scan_name(v) << " case " << i;
                } else {
                    // A line start, no sooner than where every visit may
                    // stop, and no later than where it must.
                    ASSERT_TRUE(at == 0 || d[at - 1] == '\n') << scan_name(v) << " case " << i;
                    ASSERT_GE(at, soonest) << scan_name(v) << " case " << i;
                    ASSERT_LE(at, latest) << scan_name(v) << " case " << i;
                    skipped += at > expected ? 1 : 0;
                }
                ++cases;
            }
        }
    }
    EXPECT_GE(cases, 2 * static_cast<int>(logs.size()));
    // Some long lines were passed over in blocks without a '*', where a
    // variant here can: its visit takes its scans.
    if (quiet_for(scan_variant::avx2) != nullptr || quiet_for(scan_variant::neon) != nullptr) {
        EXPECT_GT(skipped, 0);
    }
}

std::string filtered(const std::string& input, std::size_t chunk, scan_variant v,
                     void (*loop)(filter_run&) = read_lines) {
    test::memory_platform io(input);
    io.memory_figure = 2 * chunk;
    EXPECT_EQ(run_filter(io, default_parser_order(), loop, v), exit_ok);
    return io.output;
}

// Lines of every length around the window's width, with parens before and
// after their ends, lone CRs, and lines past 132 bytes; in both formats.
std::string varied_log(bool location_first) {
    std::string log = "Assembler (R) 6.11 (c) 1992\r\n";
    std::mt19937 random(location_first ? 11 : 12);
    for (int i = 0; i < 400; ++i) {
        std::size_t length = random() % 150;
        std::string line;
        switch (random() % 5) {
        case 0:
            // Built piece by piece: GCC 12 warns falsely on a chain of +.
            line = location_first ? "src\\m" : "**Error** m";
            line += std::to_string(i % 7);
            line += ".asm(";
            line += std::to_string(i + 1);
            line += location_first ? ") : error A2" : ") Undefined symbol: X";
            break;
        case 1:
            line = "   mov [bx+si](2198), ax";
            break;
        case 2:
            line = location_first ? "x.asm(12) : note see (R)"
                                  : "*Warning* w.asm(3) Operand needs a size (byte or word)";
            break;
        default:
            break;
        }
        while (line.size() < length)
            line += static_cast<char>(" ab(c)*\t"[random() % 8]);
        log += line;
        log += random() % 9 == 0 ? "\r" : random() % 2 == 0 ? "\r\n" : "\n";
    }
    return log;
}

// Every line end at every place of a window: a line of k bytes, with or
// without a '(', then an LF, an empty line, a CR LF, a lone CR or a TAB
// next to the window's edges, each
// followed by a diagnostic longer than a window (so that the end can be the
// only stop in its block) and a short one, neither of which may be lost.
TEST(chunk_scan, line_ends_at_every_place_of_a_window) {
    const char* ends[] = {"\n", "\n\n", "\r\n\r\n", "\r\n", "\r", "\t\r\n", "\n\r\n"};
    for (bool location_first : {false, true}) {
        const std::string diagnostic = location_first ? "b.asm(7) : error A1: after (x)\r\n"
                                                      : "**Error** b.asm(7) after (x)\r\n";
        std::string long_diagnostic =
            location_first ? "c.asm(8) : error A2: long" : "**Error** c.asm(8) long";
        long_diagnostic.resize(scan_width + 6, 'z');
        long_diagnostic += "\r\n";
        for (const char* end : ends) {
            for (std::size_t k = 0; k <= 4 * scan_width + 8; ++k) {
                std::string log = diagnostic; // fixes the format first
                std::string line(k % (2 * scan_width + 4), 'x');
                // A '(' here and there before the end; or none, so that
                // the next line's is close behind a line without one.
                for (std::size_t i = 3; k < 2 * scan_width + 4 && i < line.size(); i += 17)
                    line[i] = '(';
                log += line + end + long_diagnostic + diagnostic;
                log += std::string(2 * scan_width, 'y') + "\r\n" + diagnostic;
                std::string reference =
                    filtered(log, 32000, scan_variant::plain, read_lines_bytewise);
                for (scan_variant v : all_scans) {
                    if (scan_available(v)) {
                        ASSERT_EQ(filtered(log, 32000, v), reference)
                            << scan_name(v) << " k " << k << (location_first ? " loc" : "");
                    }
                }
            }
        }
    }
}

// A lone CR as the data's last byte, where the half still holds an LF of
// the chunk before just behind it: the LF is not the data's, and the CR is
// no CR LF.
TEST(chunk_scan, a_cr_at_the_data_end_looks_no_further) {
    for (bool location_first : {false, true}) {
        const std::string first =
            location_first ? "a.asm(1) : error A1: x\r\n" : "**Error** a.asm(1) x\r\n";
        std::string chunk1 = first;
        while (chunk1.size() < 100)
            chunk1 += 'p';
        chunk1 += '\n'; // byte 100 of the half
        chunk1.resize(128, 'q');
        std::string last = location_first ? "b.asm(7) : error B2: last" : "**Error** b.asm(7) last";
        last.resize(63, 'z');
        std::string chunk2 = std::string(35, 'r') + "\n" + last + "\r"; // 100 bytes
        ASSERT_EQ(chunk2.size(), 100u);
        std::string log = chunk1 + chunk2;
        std::string reference = filtered(log, 128, scan_variant::plain, read_lines_bytewise);
        for (scan_variant v : all_scans) {
            if (scan_available(v)) {
                EXPECT_EQ(filtered(log, 128, v), reference)
                    << scan_name(v) << (location_first ? " loc" : "");
            }
        }
    }
}

TEST(chunk_scan, the_stream_is_the_same_under_every_variant) {
    for (bool location_first : {false, true}) {
        std::string log = varied_log(location_first);
        std::string reference = filtered(log, 32000, scan_variant::plain, read_lines_bytewise);
        ASSERT_GT(reference.size(), 200u);
        for (std::size_t chunk : {63, 64, 65, 100, 127, 128, 129, 200, 4096, 32000}) {
            for (scan_variant v : all_scans) {
                if (scan_available(v)) {
                    EXPECT_EQ(filtered(log, chunk, v), reference)
                        << scan_name(v) << " at chunk " << chunk << (location_first ? " loc" : "");
                }
            }
        }
    }
}

} // namespace
} // namespace diagpipe
