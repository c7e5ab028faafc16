// The build runner's transforms of the filter's copy: UTF-16 told apart
// from 8-bit output and turned into UTF-8, and colour escapes dropped; each
// fed whole and split at every offset, as pipes hand bytes over.

#include "run/sgr_strip.h"
#include "run/utf16_input.h"

#include <gtest/gtest.h>

#include <string>

namespace diagpipe {
namespace {

// What t makes of in fed in two pieces split at cut, then finished.
std::string through(byte_transform& t, const std::string& in, std::size_t cut) {
    std::string out;
    t.feed(std::string_view(in).substr(0, cut), out);
    t.feed(std::string_view(in).substr(cut), out);
    t.finish(out);
    return out;
}

// Every split, and one byte at a time: all give the same as whole.
template <typename transform>
void expect_at_every_split(const std::string& in, const std::string& want) {
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        transform t;
        EXPECT_EQ(through(t, in, cut), want) << "split at " << cut;
    }
    transform t;
    std::string out;
    for (char c : in)
        t.feed(std::string_view(&c, 1), out);
    t.finish(out);
    EXPECT_EQ(out, want) << "a byte at a time";
}

std::string utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string utf16be(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

TEST(Utf16Input, WideOutputBecomesUtf8AtEverySplit) {
    const std::u16string text = u"a.c(3) : error E1: caf\u00e9 \U0001F600 \u4e2d\r\nnext\r\n";
    const std::string utf8 =
        "a.c(3) : error E1: caf\xc3\xa9 \xf0\x9f\x98\x80 \xe4\xb8\xad\r\nnext\r\n";
    struct {
        const char* what;
        std::string in;
        utf16_input::kind kind;
    } cases[] = {
        {"little-endian with a mark", "\xff\xfe" + utf16le(text), utf16_input::kind::utf16le},
        {"big-endian with a mark", "\xfe\xff" + utf16be(text), utf16_input::kind::utf16be},
        {"little-endian, NULs in every odd byte", utf16le(text), utf16_input::kind::utf16le},
        {"big-endian, NULs in every even byte", utf16be(text), utf16_input::kind::utf16be},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_at_every_split<utf16_input>(c.in, utf8);
        utf16_input t;
        std::string out;
        t.feed(c.in, out);
        EXPECT_EQ(t.found(), c.kind);
        std::string note = t.take_note();
        EXPECT_NE(note.find(c.kind == utf16_input::kind::utf16le ? "UTF-16LE" : "UTF-16BE"),
                  std::string::npos)
            << note;
        EXPECT_EQ(t.take_note(), "") << "said once";
    }
}

TEST(Utf16Input, EightBitOutputPassesUntouched) {
    // NULs and all: the filter must still see a NUL where the build wrote
    // one.  None of these has the shape of UTF-16 text.
    const std::string cases[] = {
        std::string("ab\0cd\n", 6),
        std::string("\0\0\0\0x", 5),
        std::string("\0ab\0", 4),
        std::string("a\0b\0cc\0", 7), // alternates, then two letters side by side
        "plain text\r\n\x1a after Ctrl-Z",
        "\xff\xfd not a mark",
        "x",
        std::string("a\0", 2),                             // too short to tell: bytes
        std::string("a\0", 2) + "then an ordinary line\n", // one unit of UTF-16 shape
        "",
    };
    for (const std::string& in : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        expect_at_every_split<utf16_input>(in, in);
        utf16_input t;
        std::string out;
        t.feed(in, out);
        t.finish(out);
        EXPECT_EQ(t.take_note(), "");
    }
}

TEST(Utf16Input, DecidesWithoutWaitingForMoreThanItNeeds) {
    // 8-bit text is passed on from its second byte; a wide first line as
    // soon as its line end is whole; a long wide line at the window.
    utf16_input bytes;
    std::string out;
    bytes.feed("a", out);
    EXPECT_EQ(out, "") << "one byte may begin either";
    bytes.feed("b", out);
    EXPECT_EQ(out, "ab");

    utf16_input line;
    out.clear();
    line.feed(utf16le(u"ok\n"), out);
    EXPECT_EQ(out, "ok\n");
    EXPECT_EQ(line.found(), utf16_input::kind::utf16le);

    utf16_input long_line;
    out.clear();
    std::string wide = utf16le(std::u16string(utf16_input::window / 2 - 1, u'x'));
    long_line.feed(wide, out);
    EXPECT_EQ(out, "") << "still short of the window, no line end";
    long_line.feed(utf16le(u"y"), out);
    EXPECT_EQ(out, std::string(utf16_input::window / 2 - 1, 'x') + "y");
}

TEST(Utf16Input, EveryLengthOfUtf8AtItsBounds) {
    const std::u16string text = u"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff";
    const std::string utf8 = "\x7f"
                             "\xc2\x80"
                             "\xdf\xbf"
                             "\xe0\xa0\x80"
                             "\xef\xbf\xbf"
                             "\xf0\x90\x80\x80"
                             "\xf4\x8f\xbf\xbf";
    expect_at_every_split<utf16_input>("\xff\xfe" + utf16le(text), utf8);
    expect_at_every_split<utf16_input>("\xfe\xff" + utf16be(text), utf8);
}

TEST(Utf16Input, BrokenUnitsAndSurrogatesBecomeReplacements) {
    using namespace std::string_literals;
    const std::string fffd = "\xef\xbf\xbd";
    const std::string mark = "\xff\xfe";
    struct {
        const char* what;
        std::string in;
        std::string want;
    } cases[] = {
        {"a high surrogate before a letter", mark + "a\0\x3d\xd8z\0"s, "a" + fffd + "z"},
        {"a low surrogate alone", mark + "a\0\x00\xdcz\0"s, "a" + fffd + "z"},
        {"a high surrogate before a pair", mark + "\x3d\xd8\x3d\xd8\x00\xde"s,
         fffd + "\xf0\x9f\x98\x80"},
        {"a high surrogate at the end", mark + "a\0\x3d\xd8"s, "a" + fffd},
        {"half a unit at the end", mark + "a\0z"s, "a" + fffd},
        {"a NUL unit stays a NUL", mark + "a\0\0\0z\0"s, "a\0z"s},
        {"a mark alone", mark, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_at_every_split<utf16_input>(c.in, c.want);
    }
}

TEST(SgrStrip, ColourEscapesGoOtherBytesStayAtEverySplit) {
    const std::string esc = "\x1b";
    struct {
        const char* what;
        std::string in;
        std::string want;
    } cases[] = {
        {"bold red around a word", esc + "[1;31merror" + esc + "[0m: x", "error: x"},
        {"a reset without parameters", "a" + esc + "[mb", "ab"},
        {"true colour with colons", esc + "[38:2::255:0:0mred", "red"},
        {"two side by side", esc + "[1m" + esc + "[32mgo", "go"},
        {"another escape stays", esc + "[2K" + esc + "[1mline", esc + "[2Kline"},
        {"ESC without a bracket stays", esc + "(Bx" + esc + esc + "[0m", esc + "(Bx" + esc},
        {"cut short at the end", "x" + esc + "[1;3", "x" + esc + "[1;3"},
        {"a lone ESC at the end", "x" + esc, "x" + esc},
        {"too long to be a colour", esc + "[" + std::string(sgr_strip::longest + 1, '1') + "m",
         esc + "[" + std::string(sgr_strip::longest + 1, '1') + "m"},
        {"as long as a colour may be", esc + "[" + std::string(sgr_strip::longest, '1') + "mz",
         "z"},
        {"no escapes", "plain\r\n", "plain\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_at_every_split<sgr_strip>(c.in, c.want);
    }
}

} // namespace
} // namespace diagpipe
