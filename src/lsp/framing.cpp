// Content-Length framing, taken apart incrementally.

#include "lsp/framing.h"

#include <algorithm>
#include <cctype>

namespace diagpipe::lsp {

namespace {

// A header name compared with case ignored, as HTTP's are.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The Content-Length of a header block, or false with what is wrong.
bool content_length(std::string_view block, std::size_t& length, std::string& wrong) {
    bool found = false;
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            wrong = "a header line without a colon";
            return false;
        }
        if (!same_name(line.substr(0, colon), "Content-Length"))
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            wrong = "a Content-Length that is not a number";
            return false;
        }
        length = 0;
        for (char c : value)
            length = length * 10 + static_cast<std::size_t>(c - '0');
        found = true;
    }
    if (!found)
        wrong = "a header without Content-Length";
    return found;
}

} // namespace

void frame_reader::feed(std::string_view bytes, std::vector<frame_event>& events) {
    // A refused body is skipped as it comes, never kept.
    std::size_t skip = std::min(skip_left_, bytes.size());
    skip_left_ -= skip;
    bytes.remove_prefix(skip);
    if (bytes.empty())
        return;
    buffer_.append(bytes);
    for (;;) {
        if (skip_left_ != 0) {
            std::size_t n = std::min(skip_left_, buffer_.size());
            buffer_.erase(0, n);
            skip_left_ -= n;
            if (skip_left_ != 0)
                return;
        }
        if (in_body_) {
            if (buffer_.size() < body_left_)
                return;
            events.push_back({frame_event::body, buffer_.substr(0, body_left_)});
            buffer_.erase(0, body_left_);
            in_body_ = false;
            continue;
        }
        std::size_t before = buffer_.size();
        take_header(events);
        if (in_body_ || skip_left_ != 0 || buffer_.size() != before)
            continue;
        return;
    }
}

void frame_reader::take_header(std::vector<frame_event>& events) {
    if (resync_) {
        // After a broken header the next frame begins at the next
        // Content-Length header; what stands before it is dropped.
        std::size_t at = 0;
        for (;;) {
            at = buffer_.find(':', at);
            if (at == std::string::npos) {
                // Keep a tail that may be the start of the name.
                if (buffer_.size() > 32)
                    buffer_.erase(0, buffer_.size() - 32);
                return;
            }
            std::size_t start = at >= 14 ? at - 14 : 0;
            if (at >= 14 &&
                same_name(std::string_view(buffer_).substr(start, 14), "Content-Length") &&
                (start == 0 || buffer_[start - 1] == '\n')) {
                buffer_.erase(0, start);
                resync_ = false;
                break;
            }
            ++at;
        }
    }
    std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (buffer_.size() > max_header_size) {
            events.push_back({frame_event::broken, "a header block longer than 8192 bytes"});
            buffer_.clear();
            resync_ = true;
        }
        return;
    }
    std::size_t length = 0;
    std::string wrong;
    bool ok = content_length(std::string_view(buffer_).substr(0, end), length, wrong);
    buffer_.erase(0, end + 4);
    if (!ok) {
        events.push_back({frame_event::broken, wrong});
        resync_ = true;
        return;
    }
    if (length > max_body_size) {
        events.push_back({frame_event::broken, "a body of " + std::to_string(length) +
                                                   " bytes, more than the 16 MiB taken"});
        skip_left_ = length;
        return;
    }
    in_body_ = true;
    body_left_ = length;
}

std::string frame(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

} // namespace diagpipe::lsp
