// Telling UTF-16 output from 8-bit output, and turning it into UTF-8.

#include "run/utf16_input.h"

namespace diagpipe {

namespace {

unsigned char byte_at(const std::string& s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// How many of the whole code units in s have the shape of ASCII text in
// UTF-16: one byte NUL, the other not.  nul_first: the NUL comes first
// (big-endian).
std::size_t ascii_units(const std::string& s, bool nul_first) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        unsigned char nul = byte_at(s, nul_first ? i : i + 1);
        unsigned char other = byte_at(s, nul_first ? i + 1 : i);
        n += nul == 0 && other != 0 ? 1 : 0;
    }
    return n;
}

// Whether a whole line end (LF as a code unit) has come: enough to decide
// without waiting for more, so that a short first line is not held back.
bool has_line_end(const std::string& s, bool big_endian) {
    for (std::size_t i = big_endian ? 1 : 0; i + (big_endian ? 0 : 1) < s.size(); i += 2) {
        if (s[i] == '\n')
            return true;
    }
    return false;
}

void put_code_point(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::uint32_t replacement = 0xFFFD;

} // namespace

void utf16_input::decide(bool at_end) {
    if (held_.size() >= 2 && byte_at(held_, 0) == 0xFF && byte_at(held_, 1) == 0xFE) {
        kind_ = kind::utf16le;
        held_.erase(0, 2);
        return;
    }
    if (held_.size() >= 2 && byte_at(held_, 0) == 0xFE && byte_at(held_, 1) == 0xFF) {
        kind_ = kind::utf16be;
        held_.erase(0, 2);
        return;
    }
    // Two code units at least: a single "a\0" or "\0a" says too little.
    if (at_end && held_.size() < 4) {
        kind_ = kind::bytes;
        return;
    }
    // The first code unit must look like ASCII in UTF-16; ordinary 8-bit
    // text is told apart at its second byte, and passed on at once.
    if (held_.size() < 2)
        return;
    bool le = byte_at(held_, 0) != 0 && byte_at(held_, 1) == 0;
    bool be = byte_at(held_, 0) == 0 && byte_at(held_, 1) != 0;
    if (!le && !be) {
        kind_ = kind::bytes;
        return;
    }
    if (!at_end && held_.size() < window && !has_line_end(held_, be))
        return;
    // Mostly ASCII, with room for some other letters (whose units have no
    // NUL byte): three units in four at least.
    std::size_t units = held_.size() / 2;
    bool wide = ascii_units(held_, be) * 4 >= units * 3;
    if (!wide)
        kind_ = kind::bytes;
    else
        kind_ = le ? kind::utf16le : kind::utf16be;
}

void utf16_input::feed(std::string_view in, std::string& out) {
    if (kind_ == kind::bytes) {
        out.append(in);
        return;
    }
    if (kind_ == kind::undecided) {
        held_.append(in);
        decide(false);
        if (kind_ != kind::undecided)
            pass_held(out);
        return;
    }
    convert(in, out);
}

void utf16_input::pass_held(std::string& out) {
    std::string first;
    first.swap(held_);
    if (kind_ == kind::bytes)
        out.append(first);
    else
        convert(first, out);
}

void utf16_input::finish(std::string& out) {
    if (kind_ == kind::undecided) {
        decide(true);
        pass_held(out);
    }
    if (odd_byte_ >= 0 || high_ != 0)
        put_code_point(replacement, out);
    odd_byte_ = -1;
    high_ = 0;
}

void utf16_input::convert(std::string_view in, std::string& out) {
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        if (odd_byte_ < 0) {
            odd_byte_ = b;
            continue;
        }
        auto first = static_cast<unsigned>(odd_byte_);
        odd_byte_ = -1;
        put_unit(static_cast<std::uint16_t>(kind_ == kind::utf16le ? first | (b << 8)
                                                                   : (first << 8) | b),
                 out);
    }
}

void utf16_input::put_unit(std::uint16_t unit, std::string& out) {
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high_ != 0) {
        if (low) {
            std::uint32_t above = std::uint32_t{high_} - 0xD800U;
            std::uint32_t c = 0x10000U + (above << 10) + (unit - 0xDC00U);
            high_ = 0;
            put_code_point(c, out);
            return;
        }
        // A high surrogate without its low one.
        put_code_point(replacement, out);
        high_ = 0;
    }
    if (high)
        high_ = unit;
    else
        put_code_point(low ? replacement : unit, out);
}

std::string utf16_input::take_note() {
    if (noted_ || (kind_ != kind::utf16le && kind_ != kind::utf16be))
        return {};
    noted_ = true;
    return std::string("the build's output is UTF-16") + (kind_ == kind::utf16le ? "LE" : "BE") +
           ": it is turned into UTF-8 for the filter";
}

} // namespace diagpipe
