// Writes a realistic diagnostic log for benchmarks: build banners, notes,
// warnings and errors over a few hundred file names, CR LF line ends.  The
// same seed gives the same bytes.
// Usage: gen_log severity-prefix|location-first MEGABYTES [SEED] [SHAPE]
// Shapes: a sparse log (the default) is under half diagnostics, like a quiet
// build; in a dense one about nine lines in ten are, like a build that warns
// a lot.  short: lines of 20 to 40 bytes, under a tenth diagnostics.  churn:
// dense, and every diagnostic names another file than the one before.
// long: dense, lines of 100 to 132 bytes with names of 75 to 79.
// In every shape and format, half the lines that are no diagnostics hold
// parentheses, as in real logs: banners ("(R)", "(c) 1988"), notes that
// carry a location, operands ("[bx+si](2198)"), listing and progress lines
// ("out(6911).lst", "(3/120)").

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const dirs[] = {"src", "lib", "drivers\\video", "drivers\\sound", "kernel", "util"};
const char* const stems[] = {"main",  "io",    "video", "mouse", "timer", "alloc", "string",
                             "parse", "print", "disk",  "font",  "menu",  "keys",  "irq"};
const char* const texts[] = {
    "Undefined symbol: BUFFER_SIZE", "Operand types do not match",
    "Value out of range (0..255)",   "Jump out of range by 12 bytes",
    "Argument needs type override",  "Symbol already defined elsewhere",
    "Missing END directive",         "Illegal use of register",
    "Extra characters on line",      "Forward reference needs override (use SHORT)",
};

// A name of 75 to 79 bytes, as deep trees give.
std::string long_file(std::mt19937& rng) {
    std::string name = "projects\\firmware\\board_support\\";
    name += dirs[rng() % 6];
    name += "\\generated\\";
    name += stems[rng() % 14];
    name += std::to_string(rng() % 4);
    std::size_t want = 71 + rng() % 5;
    while (name.size() < want)
        name += '_';
    return name + ".asm";
}

// Text that fills a line up to about n bytes.
std::string padded(const char* text, std::size_t n) {
    std::string s = text;
    while (s.size() < n)
        s += s.size() % 7 == 0 ? " " : "x";
    return s;
}

// A line that is no diagnostic but holds parentheses, of about n bytes.
std::string paren_chatter(std::mt19937& rng, bool severity, std::size_t n) {
    std::string l = std::to_string(1 + rng() % 4000);
    std::string s;
    switch (rng() % 5) {
    case 0:
        s = "Example Assembler (R) 3.1 (c) 1988";
        break;
    case 1:
        // A note with a location: location-first's shape, severity-prefix's
        // file name without the '*'.
        s = severity ? "  main.asm(" + l + ") note: see X" : "main.asm(" + l + ") : note N2: see X";
        break;
    case 2:
        s = "  mov ax, [bx+si](" + l + ")";
        break;
    case 3:
        s = "  writing out(" + l + ").lst";
        break;
    default:
        s = "(" + std::to_string(1 + rng() % 120) + "/120) io.asm";
        break;
    }
    return padded(s.c_str(), n);
}

std::string pick_file(std::mt19937& rng) {
    // A few hundred names: 6 folders x 14 stems x 4 numbered variants.
    std::string name = dirs[rng() % 6];
    name += '\\';
    name += stems[rng() % 14];
    name += std::to_string(rng() % 4);
    return name + ".asm";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: gen_log severity-prefix|location-first MEGABYTES [SEED] "
                                   "[sparse|dense|short|churn|long]\n");
        return 2;
    }
    const bool severity = std::string(argv[1]) == "severity-prefix";
    const long long target = std::atoll(argv[2]) * 1024 * 1024;
    std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1);
    const std::string shape = argc > 4 ? argv[4] : "sparse";
    const bool short_lines = shape == "short";
    const bool churn = shape == "churn";
    const bool long_lines = shape == "long";
    const bool dense = shape == "dense" || churn || long_lines;

    std::string out;
    long long written = 0;
    std::string file = pick_file(rng);
    while (written < target) {
        unsigned roll = rng() % 100;
        if (dense && rng() % 100 < 90)
            roll = 62 + rng() % 38; // a warning, an error or a fatal
        int line = 1 + static_cast<int>(rng() % 4000);
        const char* text = texts[rng() % 10];
        if (short_lines) {
            // Mostly chatter of 20 to 40 bytes; a diagnostic in twelve.
            std::string l = std::to_string(line);
            if (rng() % 12 != 0) {
                std::size_t n = 18 + rng() % 21;
                out += (rng() % 2 == 0 ? paren_chatter(rng, severity, n)
                                       : padded(("  Pass 2, line " + l).c_str(), n)) +
                       "\r\n";
            } else {
                std::string f = stems[rng() % 14];
                out += severity ? "*Warning* " + f + ".asm(" + l + ") Bad value\r\n"
                                : f + ".asm(" + l + ") : error E1: bad\r\n";
            }
        } else if (roll >= 62 && (churn || long_lines)) {
            // A diagnostic whose file differs from the one before.
            std::string next = long_lines ? long_file(rng) : pick_file(rng);
            while (next == file)
                next = long_lines ? long_file(rng) : pick_file(rng);
            file = next;
            std::string message = long_lines ? padded(text, 128 - file.size() - 30) : text;
            if (roll < 85)
                out += severity ? "*Warning* " + file + "(" + std::to_string(line) + ") " +
                                      message + "\r\n"
                                : file + "(" + std::to_string(line) + ") : warning W" +
                                      std::to_string(200 + roll) + ": " + message + "\r\n";
            else
                out += severity ? "**Error** " + file + "(" + std::to_string(line) + ") " +
                                      message + "\r\n"
                                : file + "(" + std::to_string(line) + "): Error E" +
                                      std::to_string(100 + roll) + ": " + message + "\r\n";
        } else if (roll < 2) {
            file = pick_file(rng);
            out += severity ? "Example Assembler  Version 3.1  Copyright (c) 1992 Example Tools\r\n"
                              "Assembling file:   " +
                                  file + "\r\n"
                            : "Example Assembler Version 2.4 (build 115)\r\n Assembling: " + file +
                                  "\r\n";
        } else if (roll < 55) {
            // Compiler chatter that the filter drops, half of it with
            // parentheses.
            if (rng() % 2 == 0)
                out +=
                    paren_chatter(rng, severity, long_lines ? 100 + rng() % 32 : 40 + rng() % 30) +
                    "\r\n";
            else
                out += severity
                           ? "  Pass 2 complete, " + std::to_string(line) + " lines processed\r\n"
                           : file + "(" + std::to_string(line) +
                                 ") : note N010: see declaration of 'X" + std::to_string(line) +
                                 "'\r\n";
        } else if (roll < 62) {
            out += "\r\n";
        } else if (roll < 85) {
            out += severity
                       ? "*Warning* " + file + "(" + std::to_string(line) + ") " + text + "\r\n"
                       : file + "(" + std::to_string(line) + ") : warning W" +
                             std::to_string(200 + roll) + ": " + text + "\r\n";
        } else if (roll < 99) {
            out += severity
                       ? "**Error** " + file + "(" + std::to_string(line) + ") " + text + "\r\n"
                       : file + "(" + std::to_string(line) + "): Error E" +
                             std::to_string(100 + roll) + ": " + text + "\r\n";
        } else {
            out += severity
                       ? "**Fatal** Out of memory\r\n"
                       : file + "(" + std::to_string(line) + ") : error E199: too many errors\r\n";
        }
        if (out.size() >= 1 << 16) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
                return 1;
            written += static_cast<long long>(out.size());
            out.clear();
        }
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
}
