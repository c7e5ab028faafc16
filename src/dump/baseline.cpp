// A baseline's results, kept compactly: the texts in one string, each URI
// once.

#include "dump/baseline.h"

#include "dump/formats.h"

namespace diagpipe::dump {

// Keeps a baseline's results compactly: add cuts each text and URI at a character boundary,
// appends the text to one shared string and records its offset and length, and stores each
// distinct URI once, indexed through a map. parse_fingerprint and fingerprint_text convert between
// a fingerprint and its 16 lower-case hex digits, and name_from_uri turns a result's URI into a
// name.
std::string_view cut_utf8(std::string_view s, std::size_t n) {
    if (s.size() <= n)
        return s;
    // Back off the continuation bytes of a character cut in two.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    // For example, "aé" is 61 C3 A9; cut at n = 2, s[2] is A9, so n drops to 1 and only "a" is
    // kept.
    return s.substr(0, n);
}

void baseline::add(std::uint64_t fingerprint, std::string_view text, std::string_view uri,
                   bool under_root, std::uint32_t line, std::uint32_t column) {
    baseline_result r;
    r.fingerprint = fingerprint;
    text = cut_utf8(text, baseline_max_text);
    // The offset is taken before the append, so it is where this text starts.
    r.text_at = texts_.size();
    r.text_size = static_cast<std::uint32_t>(text.size());
    texts_.append(text);
    std::string key(cut_utf8(uri, baseline_max_uri));
    // A URI already seen keeps its first index and uris_ does not grow, so every index stays valid
    // in uris_.
    auto [at, added] = uri_index_.try_emplace(key, static_cast<std::uint32_t>(uris_.size()));
    if (added)
        uris_.push_back(std::move(key));
    r.uri = at->second;
    r.line = line;
    r.column = column;
    r.under_root = under_root;
    results_.push_back(r);
}

bool parse_fingerprint(std::string_view hex, std::uint64_t& value) {
    if (hex.size() != 16)
        return false;
    std::uint64_t v = 0;
    for (char c : hex) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        // Sixteen digits fill exactly 64 bits, so nothing overflows.
        v = v << 4 | digit;
    }
    value = v;
    return true;
}

std::string fingerprint_text(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Fills from the right, one nibble at a time: 255 gives fourteen '0's, then "ff".
    for (std::size_t i = 16; i-- > 0; value >>= 4)
        hex[i] = digits[value & 0xF];
    return hex;
}

std::string name_from_uri(std::string_view uri) {
    if (uri.starts_with("file://")) {
        uri.remove_prefix(7);
        // file:///C:/x names C:/x; file:///x names /x; file://host/x names
        // the share //host/x.
        if (uri.size() >= 3 && uri[0] == '/' && uri[2] == ':')
            uri.remove_prefix(1);
        else if (!uri.starts_with("/"))
            return "//" + name_from_uri(uri);
    }
    std::string name;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // A '%' not followed by two digits that hex_digit accepts is copied unchanged: "a%20b"
        // becomes "a b".
        int high = i + 2 < uri.size() && uri[i] == '%' ? hex_digit(uri[i + 1]) : -1;
        int low = high >= 0 ? hex_digit(uri[i + 2]) : -1;
        if (low >= 0) {
            name += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            name += uri[i];
        }
    }
    return name;
}

} // namespace diagpipe::dump
