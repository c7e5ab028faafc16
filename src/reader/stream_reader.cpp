// Decoding and strict checking of a message stream.

#include "reader/stream_reader.h"

#include "core/message_stream.h"

#include <cstdio>
#include <cstring>

namespace diagpipe::reader {

namespace {

std::string hex(unsigned char c) {
    char buf[8];
    (void)std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

class cursor {
  public:
    explicit cursor(std::span<const unsigned char> data) : data_(data) {}

    std::size_t pos() const { return pos_; }
    std::size_t left() const { return data_.size() - pos_; }
    unsigned char take() { return data_[pos_++]; }

    std::uint16_t take_u16() {
        auto lo = static_cast<std::uint16_t>(take());
        auto hi = static_cast<std::uint16_t>(take());
        return static_cast<std::uint16_t>(lo | (hi << 8));
    }

    // A NUL-terminated string of at most max bytes.  Fills d and returns
    // false on a defect.
    bool take_string(std::string& out, std::size_t max, const char* what, stream_defect& d) {
        std::size_t start = pos_;
        const auto* nul = static_cast<const unsigned char*>(
            std::memchr(data_.data() + pos_, 0, data_.size() - pos_));
        if (nul == nullptr) {
            d = {data_.size(), true,
                 std::string("stream cut short inside a ") + what + " (no NUL ends it)"};
            return false;
        }
        std::size_t len = static_cast<std::size_t>(nul - (data_.data() + pos_));
        for (std::size_t i = 0; i < len && i <= max; ++i) {
            unsigned char c = data_[start + i];
            if (c == '\n' || c == '\r') {
                d = {start + i, false,
                     std::string("found ") + hex(c) + " in a " + what +
                         ", expected no CR or LF in it"};
                return false;
            }
        }
        if (len > max) {
            d = {start, false,
                 std::string("found a ") + what + " of " + std::to_string(len) +
                     " bytes, expected at most " + std::to_string(max)};
            return false;
        }
        out.assign(reinterpret_cast<const char*>(data_.data() + start), len);
        pos_ = start + len + 1;
        return true;
    }

  private:
    std::span<const unsigned char> data_;
    std::size_t pos_ = 0;
};

std::optional<stream_defect> check_signature(cursor& in) {
    for (std::size_t i = 0; i < sizeof stream_signature; ++i) {
        if (in.left() == 0)
            return stream_defect{in.pos(), true, "stream cut short inside the signature"};
        unsigned char c = in.take();
        if (c != stream_signature[i])
            return stream_defect{i, false,
                                 "found " + hex(c) + " in the signature, expected " +
                                     hex(stream_signature[i])};
    }
    return std::nullopt;
}

} // namespace

std::optional<stream_defect> read_stream(std::span<const unsigned char> data,
                                         const std::function<void(const record&)>& on_record) {
    cursor in(data);
    if (auto d = check_signature(in))
        return d;

    stream_defect d{};
    for (;;) {
        if (in.left() == 0)
            return stream_defect{in.pos(), true, "stream cut short: no end mark"};
        std::size_t at = in.pos();
        unsigned char tag = in.take();
        if (tag == end_mark) {
            if (in.left() != 0)
                return stream_defect{in.pos(), false,
                                     "found " + std::to_string(in.left()) +
                                         " bytes behind the end mark, expected none"};
            return std::nullopt;
        }
        record r{record_kind::file, at, {}, 0, 0};
        if (tag == file_record_tag) {
            if (!in.take_string(r.text, max_name_bytes, "file name", d))
                return d;
        } else if (tag == message_record_tag) {
            if (in.left() < 4)
                return stream_defect{data.size(), true, "stream cut short inside a message record"};
            r.kind = record_kind::message;
            r.line = in.take_u16();
            r.column = in.take_u16();
            if (r.line == 0)
                return stream_defect{at + 1, false, "found line number 0, expected 1 or more"};
            if (!in.take_string(r.text, max_text_bytes, "message text", d))
                return d;
        } else {
            return stream_defect{at, false,
                                 "found record tag " + hex(tag) +
                                     ", expected 0x00 (file), 0x01 (message) or 0x7F (end)"};
        }
        on_record(r);
    }
}

decoded_stream decode_stream(std::span<const unsigned char> data) {
    decoded_stream out;
    out.defect = read_stream(data, [&](const record& r) { out.records.push_back(r); });
    return out;
}

std::string describe(const stream_defect& d) {
    return "offset " + std::to_string(d.offset) + ": " + d.what;
}

} // namespace diagpipe::reader
