// Names as the checkout knows them: prefix maps and the source-root lookup.

#include "dump/path_map.h"

#include "dump/echo.h"

#include <algorithm>

namespace diagpipe::dump {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal with case ignored in ASCII and '\' the same as '/'.
bool same_char(char a, char b) {
    return (is_separator(a) && is_separator(b)) || fold(a) == fold(b);
}

// Order by name with case folded in ASCII.
bool folded_before(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(fold(a[i]));
        auto y = static_cast<unsigned char>(fold(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Whether from is a prefix of name that ends where a component does.
bool prefix_matches(std::string_view from, std::string_view name) {
    if (from.empty() || from.size() > name.size())
        return false;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!same_char(from[i], name[i]))
            return false;
    }
    return is_separator(from.back()) || from.size() == name.size() ||
           is_separator(name[from.size()]);
}

std::string with_slashes(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

bool is_absolute(std::string_view name) {
    bool drive = name.size() >= 2 &&
                 ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                 name[1] == ':';
    return drive || (!name.empty() && is_separator(name[0]));
}

// Whether a relative name, its "." and ".." taken away, stays below where
// it starts: no ".." climbs above its first component.
bool stays_below(std::string_view name) {
    std::size_t depth = 0;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = at;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        std::string_view part = name.substr(at, end - at);
        at = end + 1;
        if (part == "..") {
            if (depth == 0)
                return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return true;
}

} // namespace

bool parse_path_map(std::string_view arg, std::pair<std::string, std::string>& map) {
    std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    map = {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
    return true;
}

std::string map_path(const std::vector<std::pair<std::string, std::string>>& maps,
                     std::string_view name) {
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& m : maps) {
        if (prefix_matches(m.first, name) &&
            (best == nullptr || m.first.size() > best->first.size()))
            best = &m;
    }
    if (best == nullptr)
        return std::string(name);
    std::string_view rest = name.substr(best->first.size());
    // Exactly one '/' between TO and the rest, whichever side brings it, or
    // both, or neither; an empty TO leaves the rest relative.
    std::string out = best->second;
    bool rest_has = !rest.empty() && is_separator(rest[0]);
    bool to_has = !out.empty() && is_separator(out.back());
    if (rest_has && (out.empty() || to_has))
        rest.remove_prefix(1);
    else if (!rest_has && !to_has && !out.empty() && !rest.empty())
        out += '/';
    return out + with_slashes(rest);
}

name_resolver::name_resolver(path_options options, file_tree* tree)
    : options_(std::move(options)), tree_(tree) {}

bool name_resolver::open(std::string& error) {
    if (options_.source_root.empty())
        return true;
    if (tree_ == nullptr || tree_->kind_of(options_.source_root) != entry_kind::directory) {
        error = "--source-root: '" + echoed(options_.source_root) + "' is not a directory";
        return false;
    }
    root_ = tree_->real_path(options_.source_root);
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    if (root_.empty()) {
        error = "--source-root: '" + echoed(options_.source_root) + "' cannot be resolved";
        return false;
    }
    return true;
}

std::string_view name_resolver::resolve(std::string_view name) {
    const resolved& r = names_.value(name, [&] {
        std::string mapped = map_path(options_.maps, name);
        if (root_.empty())
            return resolved{std::move(mapped), false};
        bool found = false;
        std::string on_disk = look_up(mapped, found);
        if (found)
            return resolved{std::move(on_disk), true};
        // Not on disk: as mapped.  A relative name counts from the root only
        // while it stays under it: one that climbs out must not be read as
        // a file of the checkout.
        bool relative = !mapped.empty() && !is_absolute(mapped) && stays_below(mapped);
        return resolved{std::move(mapped), relative};
    });
    last_under_root_ = r.under_root;
    return r.name;
}

// The components of mapped, found one at a time under the root, by their
// exact name or else by the one name that differs only in case.  The result
// is relative to the root; found says whether the whole name is a file
// there that lies inside the root once every link is followed.
std::string name_resolver::look_up(const std::string& mapped, bool& found) {
    found = false;
    std::string name = with_slashes(mapped);
    if (is_absolute(name)) {
        // Only a name under the root itself is looked up.
        std::string prefix = root_ == "/" ? "/" : root_ + "/";
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            return {};
        name.erase(0, prefix.size());
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return {}; // above the root
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    if (parts.empty())
        return {};

    std::string dir = root_;
    std::string relative;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        entry_kind want = last ? entry_kind::file : entry_kind::directory;
        std::string part = parts[i];
        std::string path = dir;
        path += '/';
        path += part;
        if (tree_->kind_of(path) != want) {
            const std::vector<std::string>* names = listing(dir);
            if (names == nullptr)
                return {};
            // The listing is sorted by folded name, then by bytes: of
            // several names that differ only in case, the first in byte
            // order that is of the kind wanted, so that the choice does not
            // depend on the order the directory lists them in.
            std::string match;
            auto it = std::lower_bound(names->begin(), names->end(), part, folded_before);
            for (; it != names->end() && same_ignoring_case(*it, part); ++it) {
                std::string candidate = dir;
                candidate += '/';
                candidate += *it;
                if (tree_->kind_of(candidate) == want) {
                    match = *it;
                    break;
                }
            }
            if (match.empty())
                return {};
            part = match;
            path = dir;
            path += '/';
            path += part;
        }
        relative += relative.empty() ? part : "/" + part;
        dir = path;
    }
    // A link may lead out of the root: what it resolves to must be inside.
    // Whole components: "/src/tree-other" is not inside "/src/tree".
    std::string real = tree_->real_path(dir);
    const std::string inside = root_ == "/" ? "/" : root_ + "/";
    if (real.size() <= inside.size() || real.compare(0, inside.size(), inside) != 0)
        return {};
    // On a case-blind file system the exact lookups above find a name in
    // any case: it is shown as the file system stores it.
    std::string stored = tree_->stored_name(dir);
    if (stored.size() == dir.size())
        relative = stored.substr(stored.size() - relative.size());
    found = true;
    return relative;
}

// The names in dir, sorted by folded name and then by bytes, from the
// cache or read once.  The cache is bounded in listings and in bytes; the
// least recently used go first, and a directory whose names alone pass the
// bound is read again each time it is asked for.
const std::vector<std::string>* name_resolver::listing(const std::string& dir) {
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
        if (it->dir == dir) {
            listings_.splice(listings_.begin(), listings_, it);
            return &listings_.front().names;
        }
    }
    std::vector<std::string> names;
    if (!tree_->list(dir, names))
        return nullptr;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return folded_before(a, b) || (!folded_before(b, a) && a < b);
    });
    std::size_t bytes = dir.size();
    for (const std::string& n : names)
        bytes += sizeof(std::string) + n.size(); // the string and its bytes
    if (bytes > max_listing_bytes) {
        scratch_listing_ = std::move(names);
        return &scratch_listing_;
    }
    while (!listings_.empty() &&
           (listings_.size() >= max_listings || listing_bytes_ + bytes > max_listing_bytes)) {
        listing_bytes_ -= listings_.back().bytes;
        listings_.pop_back();
    }
    listing_bytes_ += bytes;
    listings_.push_front(kept_listing{dir, std::move(names), bytes});
    return &listings_.front().names;
}

} // namespace diagpipe::dump
