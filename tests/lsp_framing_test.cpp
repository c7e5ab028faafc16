// diagpipe-lsp's framing under hostile clients: every broken frame is said
// once and the next frame is found wherever it stands, in any split of the
// bytes, with bounded memory.

#include "lsp/framing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace diagpipe::lsp {
namespace {

// An event as one readable string.
std::string shown(const frame_event& e) {
    // Renders an event as "body <text>" or "broken <text>", so whole event lists compare as
    // strings. The broken texts below are kept in this rendered form.
    return (e.kind == frame_event::body ? "body " : "broken ") + e.text;
}

// The events of bytes handed over in pieces that end at the given offsets.
std::vector<std::string> events_of(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    // One reader takes all the pieces, so its state carries across feed calls. Cuts are ascending
    // offsets within bytes, and the rest after the last cut is fed too. No cuts means one feed of
    // everything. A cut at 0 or at the end feeds an empty piece.
    frame_reader reader;
    std::vector<frame_event> events;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        reader.feed(bytes.substr(from, cut - from), events);
        from = cut;
    }
    reader.feed(bytes.substr(from), events);
    std::vector<std::string> out;
    for (const frame_event& e : events)
        out.push_back(shown(e));
    return out;
}

// `request` is the frame that must come out whole after each trigger. `first` has a different id,
// so the tests can tell which frame came through.
const std::string request = R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})";
const std::string first = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
const std::string no_length = "broken a header without Content-Length";
const std::string no_colon = "broken a header line without a colon";
const std::string no_number = "broken a Content-Length that is not a number";
const std::string too_long = "broken a header block longer than 8192 bytes";

// Unlike frame(), this writes any value at all, so cases can give wrong lengths, extra digits,
// signs or blanks.
std::string header(const std::string& value) {
    return "Content-Length: " + value + "\r\n\r\n";
}

struct framing_case {
    const char* what;
    std::string bytes;
    std::vector<std::string> events;
};

// Each trigger, and each followed by a good frame that must come out.
std::vector<framing_case> cases() {
    // `pad` opens a header block that the large cases fill with 'p' to exactly 8192 or 8193 bytes.
    // The line ends that close the block are not counted: 8192 bytes followed by "\n\r\n" is still
    // taken.
    std::string good = frame(request);
    std::string ok = "body " + request;
    std::string pad = "Content-Length: 2\r\nX-Pad: ";
    // Worked cases. A length one too small leaves "}" before the next header, which becomes
    // no_length. A length one too large swallows the 'C' of the next header, so that frame is lost
    // inside one broken stretch. Eighteen digits are read; nineteen are refused even when they are
    // all leading zeros. A '-' directly before the name, as in "X-Content-Length", keeps it from
    // being taken, while "." does not.
    return {
        {"a good frame", good, {ok}},
        {"two frames in one", frame(first) + good, {"body " + first, ok}},
        {"an empty body", header("0") + good, {"body ", ok}},
        {"a stray CR LF between frames",
         frame(first) + "\r\n" + good,
         {"body " + first, no_length, ok}},
        {"a stray LF between frames", frame(first) + "\n" + good, {"body " + first, no_length, ok}},
        {"a stray CR LF first", "\r\n" + good, {no_length, ok}},
        {"LF-only header lines",
         "Content-Type: x\nContent-Length: 2\n\n{}" + good,
         {"body {}", ok}},
        {"CR LF then LF", "Content-Length: 2\r\n\n{}" + good, {"body {}", ok}},
        {"LF then CR LF", "Content-Type: x\nContent-Length: 2\n\r\n{}" + good, {"body {}", ok}},
        {"a CR inside a line is no line end",
         "Content-Length: 2\r\r\n\r\n{}" + good,
         {no_number, ok}},
        {"a Content-Length one too small",
         header(std::to_string(first.size() - 1)) + first + good,
         {"body " + first.substr(0, first.size() - 1), no_length, ok}},
        {"a Content-Length one too large, a frame then lost",
         header(std::to_string(first.size() + 1)) + first + good + frame(first),
         {"body " + first + good.substr(0, 1), no_length, "body " + first}},
        {"18 digits", header("0000000000000000" + std::to_string(request.size())) + request, {ok}},
        {"19 digits",
         header("00000000000000000" + std::to_string(request.size())) + request + good,
         {no_number, ok}},
        {"20 digits",
         header("000000000000000000" + std::to_string(request.size())) + request + good,
         {no_number, ok}},
        {"digits at their ends",
         header("10") + "0123456789" + header("9") + "012345678",
         {"body 0123456789", "body 012345678"}},
        {"a character after 9", header("1:") + "x" + good, {no_number, ok}},
        {"a character before 0", header("1/") + "x" + good, {no_number, ok}},
        {"a sign", header("-1") + good, {no_number, ok}},
        {"no value", header("") + good, {no_number, ok}},
        {"blanks around the value", header(" \t2\t ") + "{}" + good, {"body {}", ok}},
        {"a header line without a colon",
         "Content-Length: 2\r\nbogus\r\n\r\n{}\r\n" + good,
         {no_colon, ok}},
        {"leading garbage", "x" + good, {no_length, ok}},
        {"garbage after a body", frame(first) + "x" + good, {"body " + first, no_length, ok}},
        {"a garbage line", "junk\r\n" + good, {no_colon, ok}},
        {"a garbage line ending in a colon", "junk:\r\n" + good, {"body " + request}},
        {"no Content-Length", "Xontent-Length: 4\r\n\r\n{}\r\n" + good, {no_length, ok}},
        {"X-Content-Length is not taken",
         "X-Content-Length: 5\r\n\r\nhello" + good,
         {no_length, ok}},
        {"X-Content-Length is not taken after a broken frame",
         "x\r\n\r\nX-Content-Length: 5\r\n\r\nhello" + good,
         {no_colon, ok}},
        {"nor after another header's end",
         "x\r\n\r\nA: bX-Content-Length: 5\r\n\r\nhello" + good,
         {no_colon, ok}},
        {"garbage before the name is not a dash",
         "x\r\n\r\n.Content-Length: 5\r\n\r\nhello" + good,
         {no_colon, "body hello", ok}},
        {"the name in any case",
         "CONTENT-length: 2\r\n\r\n{}x\r\n\r\ncontent-LENGTH: 2\r\n\r\n[]",
         {"body {}", no_colon, "body []"}},
        {"a blank before the colon", "Content-Length : 2\r\n\r\n{}" + good, {no_length, ok}},
        {"the last of two lengths",
         "Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}" + good,
         {"body {}", ok}},
        {"a header block of 8192 bytes",
         pad + std::string(8192 - pad.size(), 'p') + "\r\n\r\n{}" + good,
         {"body {}", ok}},
        {"one of 8193 bytes",
         pad + std::string(8193 - pad.size(), 'p') + "\r\n\r\n{}" + good,
         {too_long, ok}},
        {"one of 8193 bytes ending in CR",
         pad + std::string(8192 - pad.size(), 'p') + "\r\r\n\r\n" + good,
         {too_long, ok}},
        {"a long block before a good header", std::string(9000, 'p') + good, {too_long, ok}},
        {"a header of 8192 bytes ending at an empty line",
         pad + std::string(8192 - pad.size(), 'p') + "\n\r\n{}" + good,
         {"body {}", ok}},
    };
}

// Each case is checked whole and with one cut at every offset. Cases over 400 bytes are cut only
// within 200 bytes of either end, or between 8100 and 8300 around the 8192-byte header limit.
TEST(frame_reader, every_trigger_whole_and_in_two_pieces) {
    for (const framing_case& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(events_of(c.bytes, {}), c.events);
        // Short cases at every offset; the long ones around their ends.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            // Example: for the 9000-'p' case, a cut at 5000 is skipped and a cut at 8150 is tried.
            if (c.bytes.size() > 400 && cut > 200 && cut + 200 < c.bytes.size() &&
                (cut < 8100 || cut > 8300))
                continue;
            ASSERT_EQ(events_of(c.bytes, {cut}), c.events) << "cut at " << cut;
        }
    }
}

// Cuts 1 to size-1 make every byte a feed call of its own.
TEST(frame_reader, byte_by_byte) {
    for (const framing_case& c : cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < c.bytes.size(); ++i)
            cuts.push_back(i);
        EXPECT_EQ(events_of(c.bytes, cuts), c.events);
    }
}

// Two cuts at every pair a <= b, including equal cuts and cuts at 0 or at the end, which feed
// empty pieces. Only three short cases are used, since the pairs grow with the square of the
// length.
TEST(frame_reader, three_pieces_at_every_pair_of_offsets) {
    std::string good = frame(request);
    std::vector<framing_case> some = {
        {"leading garbage", "x" + good, {no_length, "body " + request}},
        {"X-Content-Length then a stray CR LF",
         "xX-Content-Length: 5\r\n\r\nhello\r\n" + good,
         {no_length, "body " + request}},
        {"LF-only after a cut body",
         header("3") + "{}}" + "Content-Length: 2\n\n{}",
         {"body {}}", "body {}"}},
    };
    for (const framing_case& c : some) {
        SCOPED_TRACE(c.what);
        for (std::size_t a = 0; a <= c.bytes.size(); ++a)
            for (std::size_t b = a; b <= c.bytes.size(); ++b)
                ASSERT_EQ(events_of(c.bytes, {a, b}), c.events) << "cuts at " << a << ", " << b;
    }
}

// The broken header ends at its blank line, and the stray "{}\r\n" belongs to the same broken
// stretch. The request behind it comes out in this same feed call. held() of 0 shows that nothing
// was kept back waiting for more input.
TEST(frame_reader, a_request_with_a_broken_header_comes_out_at_once) {
    frame_reader reader;
    std::vector<frame_event> events;
    reader.feed("Content-Length: 4\r\nbogus\r\n\r\n{}\r\n" + frame(request), events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, request);
    EXPECT_EQ(reader.held(), 0u);
}

// max_body_size + 1 is 16777217 bytes. The 28-byte header "Content-Length: 16777217\r\n\r\n" puts
// cut 1 in the header and cuts 30 and 31 just inside the body. The closing frame is 66 bytes, so
// size-60 falls in its header and size-10 in its body.
TEST(frame_reader, a_body_over_16_mib_is_skipped_as_it_streams) {
    std::string big(max_body_size + 1, 'b');
    std::string bytes = header(std::to_string(big.size())) + big + frame(request);
    std::vector<std::string> expected = {
        "broken a body of 16777217 bytes, more than the 16 MiB taken", "body " + request};
    EXPECT_EQ(events_of(bytes, {}), expected);
    for (std::size_t cut : {std::size_t{1}, std::size_t{30}, std::size_t{31}, std::size_t{5000},
                            bytes.size() - 60, bytes.size() - 10}) {
        EXPECT_EQ(events_of(bytes, {cut}), expected) << cut;
        // Cuts at cut and cut + 1 also feed a single byte on its own at that point.
        EXPECT_EQ(events_of(bytes, {cut, cut + 1}), expected) << cut;
    }
    // Nothing of it is kept, whatever the pieces.
    frame_reader reader;
    std::vector<frame_event> events;
    reader.feed(header(std::to_string(big.size())) + big.substr(0, 1000), events);
    EXPECT_EQ(reader.held(), 0u);
    for (std::size_t at = 1000; at < big.size(); at += 65536) {
        reader.feed(std::string_view(big).substr(at, 65536), events);
        ASSERT_EQ(reader.held(), 0u);
    }
    reader.feed(frame(request), events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, request);
    // Of exactly 16 MiB it is taken.
    big.pop_back();
    EXPECT_EQ(events_of(header(std::to_string(big.size())) + big, {}),
              std::vector<std::string>{"body " + big});
}

// 256 feeds of 4096 'x' make 1 MiB with no line end. This still gives a single too_long event.
TEST(frame_reader, memory_stays_bounded_while_it_looks) {
    // Garbage without a line end: one broken frame, however much comes, and
    // no more kept than may begin the name.
    frame_reader reader;
    std::vector<frame_event> events;
    std::string junk(4096, 'x');
    for (int i = 0; i < 256; ++i) {
        reader.feed(junk, events);
        ASSERT_LE(reader.held(), max_header_size + 3);
    }
    // After the garbage, fewer bytes than the 15 of "Content-Length:" may be kept: only a tail
    // that could still begin the name.
    EXPECT_LT(reader.held(), std::string_view("Content-Length:").size());
    // "Content-Lengt" fed alone must be held as a possible start of the name, then completed by
    // the next feed.
    reader.feed("Content-Lengt", events);
    EXPECT_LT(reader.held(), std::string_view("Content-Length:").size());
    reader.feed("h: 2\r\n\r\n{}", events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(shown(events[0]), too_long);
    EXPECT_EQ(shown(events[1]), "body {}");
    // Garbage lines, each a broken frame said once, and never more held
    // than a header block.
    events.clear();
    // A thousand garbage lines, each followed by a blank line, fed in 777-byte pieces so that line
    // ends straddle the pieces. They still give a single no_colon event.
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "junk line\r\n\r\n";
    for (std::size_t at = 0; at < lines.size(); at += 777) {
        reader.feed(std::string_view(lines).substr(at, 777), events);
        ASSERT_LE(reader.held(), max_header_size + 3);
    }
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(shown(events[0]), no_colon);
    // Dashes before each name: not one is taken.
    events.clear();
    // Every name here has a '-' before it, so none is taken and the "{}" bodies count as garbage.
    // No event comes out, not even a broken one.
    std::string dashed;
    for (int i = 0; i < 1000; ++i)
        dashed += "X-Content-Length: 2\r\n\r\n{}";
    reader.feed(dashed, events);
    EXPECT_TRUE(events.empty());
    EXPECT_LT(reader.held(), std::string_view("Content-Length:").size());
    reader.feed(frame(request), events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, request);
}

// The pieces sit at the edges framing turns on: names in either case, dashes, lone CR or LF,
// colons, digits. The fixed seed makes every run the same. Each stream of 1 to 40 pieces must give
// the same events whole, byte by byte, and with roughly one offset in five cut.
TEST(frame_reader, any_split_gives_the_same_events) {
    // Streams made of the pieces framing turns on, in every order: whole,
    // byte by byte and in random pieces they come apart the same way.
    const char* words[] = {"Content-Length:",
                           "content-length: ",
                           "X-",
                           "-",
                           " 2",
                           "3",
                           "\r\n",
                           "\n",
                           "\r",
                           "x",
                           "{}",
                           ":",
                           "\r\n\r\n"};
    std::mt19937 random(2024);
    for (int n = 0; n < 3000; ++n) {
        std::string bytes;
        for (int i = std::uniform_int_distribution<int>(1, 40)(random); i > 0; --i)
            bytes +=
                words[std::uniform_int_distribution<std::size_t>(0, std::size(words) - 1)(random)];
        std::vector<std::string> whole = events_of(bytes, {});
        std::vector<std::size_t> each;
        for (std::size_t i = 1; i < bytes.size(); ++i)
            each.push_back(i);
        ASSERT_EQ(events_of(bytes, each), whole) << bytes;
        std::vector<std::size_t> some;
        for (std::size_t i = 1; i < bytes.size(); ++i)
            if (random() % 5 == 0)
                some.push_back(i);
        ASSERT_EQ(events_of(bytes, some), whole) << bytes;
    }
}

// The only header is the body's byte count, ended by CR LF CR LF. An empty body gives length 0 and
// nothing after the blank line.
TEST(frame_reader, frame_writes_the_length_header) {
    EXPECT_EQ(frame("{}"), "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(frame(""), "Content-Length: 0\r\n\r\n");
}

} // namespace
} // namespace diagpipe::lsp
