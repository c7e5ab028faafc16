// Fingerprints of diagnostics that stay put when a message moves.

#include "dump/fingerprint.h"

namespace diagpipe::dump {

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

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

std::string fingerprints::next(std::string_view rule, std::string_view file,
                               std::string_view text) {
    // The NULs keep "ab"+"c" apart from "a"+"bc": none stands in a name or text.
    std::uint64_t h = fnv1a(rule);
    h = fnv1a(std::string_view("\0", 1), h);
    h = fnv1a(file, h);
    h = fnv1a(std::string_view("\0", 1), h);
    h = fnv1a(text, h);
    std::uint32_t occurrence = count_of(h);
    // The count goes in as its decimal digits, which anyone can hash again.
    char digits[10];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + occurrence % 10);
        occurrence /= 10;
    } while (occurrence != 0);
    h = fnv1a(std::string_view("\0", 1), h);
    h = fnv1a({digits + at, sizeof digits - at}, h);

    static const char hex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = hex[h & 0xF];
        h >>= 4;
    }
    return out;
}

} // namespace diagpipe::dump
