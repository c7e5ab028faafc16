// Content-Length framing, taken apart incrementally, with a way back in
// after any broken frame.

#include "lsp/framing.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace diagpipe::lsp {

namespace {

// The header that begins a frame, as it is looked for after a broken one.
constexpr std::string_view length_field = "content-length:";

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// A header name compared with case ignored, as HTTP's are.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

// The first line of text, without its line end (CR LF or LF), taken off.
std::string_view next_line(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Where the empty line that ends a header block begins in text (the length
// of its lines with their line ends), or npos while it has not come.
std::size_t block_end(std::string_view text) {
    std::string_view rest = text;
    while (rest.find('\n') != std::string_view::npos) {
        std::size_t begins = text.size() - rest.size();
        if (next_line(rest).empty())
            return begins;
    }
    return std::string_view::npos;
}

// The length of a header block's lines without the line ends at its end:
// the last line's, and in an unfinished block what may begin the empty line.
std::size_t header_length(std::string_view text) {
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
    }
    return text.size();
}

// The Content-Length of a header block (the last, if it has more), or
// none with what is wrong.
std::optional<std::size_t> content_length(std::string_view block, std::string& wrong) {
    std::optional<std::size_t> length;
    while (!block.empty()) {
        std::string_view line = next_line(block);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            wrong = "a header line without a colon";
            return std::nullopt;
        }
        if (!same_name(line.substr(0, colon), length_field.substr(0, length_field.size() - 1)))
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            wrong = "a Content-Length that is not a number";
            return std::nullopt;
        }
        std::size_t n = 0;
        for (char c : value)
            n = n * 10 + static_cast<std::size_t>(c - '0');
        length = n;
    }
    if (!length)
        wrong = "a header without Content-Length";
    return length;
}

} // namespace

void frame_reader::feed(std::string_view bytes, std::vector<frame_event>& events) {
    // A refused body is skipped as it comes, never kept.
    std::size_t skip = std::min(skip_left_, bytes.size());
    skip_left_ -= skip;
    bytes.remove_prefix(skip);
    buffer_.append(bytes);
    while (step(events)) {
    }
}

// One step on the bytes held; false when they are all used or more must come.
bool frame_reader::step(std::vector<frame_event>& events) {
    if (skip_left_ != 0) {
        std::size_t n = std::min(skip_left_, buffer_.size());
        drop(n);
        skip_left_ -= n;
        return skip_left_ == 0;
    }
    if (in_body_) {
        if (buffer_.size() < body_left_)
            return false;
        events.push_back({frame_event::body, buffer_.substr(0, body_left_)});
        drop(body_left_);
        in_body_ = false;
        return true;
    }
    if (resync_)
        return resynchronise();
    return take_header(events);
}

bool frame_reader::take_header(std::vector<frame_event>& events) {
    std::size_t lines = block_end(buffer_);
    std::string_view block = std::string_view(buffer_).substr(0, lines);
    // Refused as soon as it is too long, whether or not its end is here.
    if (header_length(block) > max_header_size)
        return broken("a header block longer than 8192 bytes", events);
    if (lines == std::string_view::npos)
        return false;
    std::string wrong;
    std::optional<std::size_t> length = content_length(block, wrong);
    if (!length)
        return broken(wrong, events);
    // The body begins after the empty line's LF.
    drop(buffer_.find('\n', lines) + 1);
    if (*length > max_body_size) {
        events.push_back({frame_event::broken, "a body of " + std::to_string(*length) +
                                                   " bytes, more than the 16 MiB taken"});
        skip_left_ = *length;
        return true;
    }
    in_body_ = true;
    body_left_ = *length;
    return true;
}

// A broken frame, said once: the next one is looked for from the byte
// after its first, so that a header within it is not lost.
bool frame_reader::broken(std::string what, std::vector<frame_event>& events) {
    events.push_back({frame_event::broken, std::move(what)});
    drop(1);
    resync_ = true;
    return true;
}

// After a broken frame the next one begins at the next Content-Length
// header wherever it stands (not X-Content-Length); what stands before it
// is dropped, and without one only what may begin its name is kept.
bool frame_reader::resynchronise() {
    std::string_view text = buffer_;
    auto from = text.begin();
    for (;;) {
        auto at = std::search(from, text.end(), length_field.begin(), length_field.end(),
                              [](char a, char b) { return lower(a) == b; });
        if (at == text.end())
            break;
        std::size_t found = static_cast<std::size_t>(at - text.begin());
        char before = found == 0 ? dropped_ : text[found - 1];
        if (before != '-') {
            drop(found);
            resync_ = false;
            return true;
        }
        from = at + 1;
    }
    drop(text.size() - std::min(text.size(), length_field.size() - 1));
    return false;
}

// Drops the first n bytes held.
void frame_reader::drop(std::size_t n) {
    if (n == 0)
        return;
    dropped_ = buffer_[n - 1];
    buffer_.erase(0, n);
}

std::string frame(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

} // namespace diagpipe::lsp
