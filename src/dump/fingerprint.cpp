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

std::string fingerprints::next(std::string_view rule, std::string_view file,
                               std::string_view text) {
    // The NULs keep "ab"+"c" apart from "a"+"bc": none stands in a name or text.
    std::uint64_t h = fnv1a(rule);
    h = fnv1a(std::string_view("\0", 1), h);
    h = fnv1a(file, h);
    h = fnv1a(std::string_view("\0", 1), h);
    h = fnv1a(text, h);
    if (seen_.size() >= max_counted && seen_.find(h) == seen_.end())
        seen_.clear();
    std::uint32_t occurrence = seen_[h]++;
    std::string n = std::to_string(occurrence);
    h = fnv1a(std::string_view("\0", 1), h);
    h = fnv1a(n, h);

    static const char hex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = hex[h & 0xF];
        h >>= 4;
    }
    return out;
}

} // namespace diagpipe::dump
