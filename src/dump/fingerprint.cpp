// Fingerprints of diagnostics that stay put when a message moves.

#include "dump/fingerprint.h"

#include <array>
#include <bit>
#include <cstring>

namespace diagpipe::dump {

// How many times hash came before; counts this one.  Open addressing with
// linear probing over a table of a fixed size.
std::uint32_t fingerprints::count_of(std::uint64_t hash) {
    if (table_.empty())
        table_.resize(slots);
    if (hash == 0)
        hash = 1; // 0 marks a free slot
    for (;;) {
        for (std::size_t i = hash & (slots - 1);; i = (i + 1) & (slots - 1)) {
            slot& s = table_[i];
            if (s.hash == hash)
                return s.count++;
            if (s.hash != 0)
                continue;
            if (used_ >= max_counted)
                break;
            s.hash = hash;
            s.count = 1;
            ++used_;
            return 0;
        }
        table_.assign(slots, slot{});
        used_ = 0;
    }
}

std::uint64_t word_hash(std::string_view bytes) {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&w, bytes.data() + i, 8); // one load
        } else {
            for (int k = 7; k >= 0; --k)
                w = w << 8 | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        }
        h = (h ^ w) * prime;
    }
    for (; i < bytes.size(); ++i)
        h = (h ^ static_cast<unsigned char>(bytes[i])) * prime;
    return h ^ (h >> 32);
}

std::string_view fingerprinted_text(std::string_view text, std::size_t name_length) {
    std::size_t span = name_length < fingerprint_span ? fingerprint_span - name_length : 0;
    return text.substr(0, span);
}

std::string_view fingerprints::next(std::string_view rule, std::string_view file,
                                    std::string_view text) {
    // The NULs keep "ab"+"c" apart from "a"+"bc": none stands in a name or text.
    scratch_.assign(rule);
    scratch_ += '\0';
    scratch_.append(file);
    scratch_ += '\0';
    scratch_.append(text);
    std::uint64_t key = word_hash(scratch_);
    std::uint32_t occurrence = count_of(key);
    // The key's bytes, then the count as its decimal digits.
    char bytes[8 + 10];
    for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<char>(key >> (8 * k));
    char digits[10];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + occurrence % 10);
        occurrence /= 10;
    } while (occurrence != 0);
    std::size_t n = sizeof digits - at;
    std::memcpy(bytes + 8, digits + at, n);
    std::uint64_t h = word_hash({bytes, 8 + n});

    // Two hex digits a byte, from a table of the 256 pairs.
    static constexpr auto pairs = [] {
        std::array<char, 512> t{};
        const char* hex = "0123456789abcdef";
        for (std::size_t b = 0; b < 256; ++b) {
            t[2 * b] = hex[b >> 4];
            t[2 * b + 1] = hex[b & 0xF];
        }
        return t;
    }();
    for (int i = 14; i >= 0; i -= 2) {
        std::size_t b = h & 0xFF;
        printed_[i] = pairs[2 * b];
        printed_[i + 1] = pairs[2 * b + 1];
        h >>= 8;
    }
    return {printed_, sizeof printed_};
}

} // namespace diagpipe::dump
