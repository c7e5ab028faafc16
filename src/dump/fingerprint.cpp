// Fingerprints of diagnostics that stay put when a message moves.

#include "dump/fingerprint.h"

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

namespace {

constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

// The 8 bytes at p as a little-endian word.
inline std::uint64_t little_endian_word(const unsigned char* p) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, p, 8); // one load
    } else {
        for (int k = 7; k >= 0; --k)
            w = w << 8 | p[k];
    }
    return w;
}

// h's 16 hex digits, most significant first, eight a step: each nibble
// spread to a byte of its own, then turned into its digit.
void print_hex(std::uint64_t h, char* to) {
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint64_t v = half == 0 ? h >> 32 : h & 0xFFFFFFFFU;
        v = (v | v << 16) & 0x0000FFFF0000FFFFULL;
        v = (v | v << 8) & 0x00FF00FF00FF00FFULL;
        v = (v | v << 4) & 0x0F0F0F0F0F0F0F0FULL;
        // Byte k holds nibble k, the least significant in the lowest byte;
        // where that byte comes first in memory, the order is turned, so
        // that the most significant digit is stored first.
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap64(v);
        std::uint64_t letters = ((v + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
        v += 0x3030303030303030ULL + letters * ('a' - '0' - 10);
        std::memcpy(to + 8 * half, &v, 8);
    }
}

// h after the whole words among the n bytes at p.
inline std::uint64_t hash_words(std::uint64_t h, const unsigned char* p, std::size_t n) {
    for (; n >= 8; p += 8, n -= 8)
        h = (h ^ little_endian_word(p)) * fnv_prime;
    return h;
}

// word_hash's result from h, the words before p taken: the n bytes at p.
inline std::uint64_t hash_rest(std::uint64_t h, const unsigned char* p, std::size_t n) {
    h = hash_words(h, p, n);
    for (std::size_t i = n & ~std::size_t{7}; i < n; ++i)
        h = (h ^ p[i]) * fnv_prime;
    return h ^ (h >> 32);
}

} // namespace

std::uint64_t word_hash(std::string_view bytes) {
    return hash_rest(fnv_basis, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string_view fingerprinted_text(std::string_view text, std::size_t name_length) {
    std::size_t span = name_length < fingerprint_span ? fingerprint_span - name_length : 0;
    return text.substr(0, span);
}

std::string_view fingerprints::next(std::string_view rule, std::string_view file,
                                    std::string_view text) {
    // The NULs keep "ab"+"c" apart from "a"+"bc": none stands in a name or text.
    // With the lengths the same, the NUL that follows the rule in the key
    // keeps a shorter or longer rule from matching.
    bool same_prefix = prefix_length_ == rule.size() + file.size() + 2 &&
                       std::memcmp(key_.data(), rule.data(), rule.size()) == 0 &&
                       std::memcmp(key_.data() + rule.size() + 1, file.data(), file.size()) == 0;
    if (same_prefix) {
        key_.resize(prefix_length_);
    } else {
        key_.assign(rule);
        key_ += '\0';
        key_.append(file);
        key_ += '\0';
        prefix_length_ = key_.size();
        prefix_hash_ = hash_words(fnv_basis, reinterpret_cast<const unsigned char*>(key_.data()),
                                  prefix_length_);
    }
    key_.append(text);
    std::size_t hashed = prefix_length_ & ~std::size_t{7};
    std::uint64_t key =
        hash_rest(prefix_hash_, reinterpret_cast<const unsigned char*>(key_.data()) + hashed,
                  key_.size() - hashed);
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
    print_hex(word_hash({bytes, 8 + n}), printed_);
    return {printed_, sizeof printed_};
}

} // namespace diagpipe::dump
