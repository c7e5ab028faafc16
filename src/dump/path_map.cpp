// Names as the checkout knows them: prefix maps and the source-root lookup.

#include "dump/path_map.h"

#include "diagpipe/reader.h"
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

// Whether name begins with prefix, case ignored in ASCII.
bool begins_folded(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() &&
           same_ignoring_case(name.substr(0, prefix.size()), prefix);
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
            return resolved{std::move(mapped), false, false};
        bool found = false;
        // A name as long as the stream allows may have been cut there.
        std::string on_disk = look_up(mapped, name.size() == DIAGPIPE_MAX_NAME, found);
        if (found)
            return resolved{std::move(on_disk), true, true};
        // Not on disk: as mapped.  A relative name counts from the root only
        // while it stays under it: one that climbs out must not be read as
        // a file of the checkout.
        bool relative = !mapped.empty() && !is_absolute(mapped) && stays_below(mapped);
        return resolved{std::move(mapped), relative, false};
    });
    last_under_root_ = r.under_root;
    last_is_file_ = r.is_file;
    return r.name;
}

// The components of mapped, found one at a time under the root, by their
// exact name or else by the one name that differs only in case.  The result
// is relative to the root; found says whether the whole name is a file
// there that lies inside the root once every link is followed.  Where it is
// not, and the name may have been cut, the one file whose path begins with
// the name is taken, if there is exactly one.
std::string name_resolver::look_up(const std::string& mapped, bool may_be_cut, bool& found) {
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

    std::string dir = root_;
    std::string relative;
    if (!parts.empty() && walk(parts, entry_kind::file, dir, relative))
        return inside_root(dir, relative, found);
    if (!may_be_cut)
        return {};
    // The cut falls inside the last component, or just behind a '/': the
    // folders before it are whole, and what follows is the start of a
    // name.  A "." or ".." there was taken as a step above.
    std::string_view cut(name);
    cut.remove_prefix(cut.rfind('/') == std::string_view::npos ? 0 : cut.rfind('/') + 1);
    if (cut == "." || cut == "..")
        return {};
    if (!cut.empty())
        parts.pop_back();
    dir = root_;
    relative.clear();
    // The folder is read only once it is known to lie inside the root.
    if (!walk(parts, entry_kind::directory, dir, relative) || (dir != root_ && !leads_inside(dir)))
        return {};
    std::string rest;
    if (!complete(dir, cut, rest))
        return {};
    dir += '/';
    dir += rest;
    relative += relative.empty() ? rest : "/" + rest;
    return inside_root(dir, relative, found);
}

// Finds parts one by one below dir, the last of kind last and the others
// directories, each by its exact name or else by the first in byte order of
// the names that differ from it only in case and are of the kind wanted, so
// that the choice does not depend on the order the directory lists them
// in.  dir becomes the path found, and relative gets the names found behind
// a '/'.
bool name_resolver::walk(const std::vector<std::string>& parts, entry_kind last, std::string& dir,
                         std::string& relative) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        entry_kind want = i + 1 == parts.size() ? last : entry_kind::directory;
        std::string part = parts[i];
        std::string path = dir;
        path += '/';
        path += part;
        if (tree_->kind_of(path) != want) {
            const std::vector<std::string>* names = listing(dir);
            if (names == nullptr)
                return false;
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
                return false;
            part = match;
            path = dir;
            path += '/';
            path += part;
        }
        relative += relative.empty() ? part : "/" + part;
        dir = path;
    }
    return true;
}

// relative, the name of the file at path under the root, when path lies
// inside the root once every link is followed; else empty.
std::string name_resolver::inside_root(const std::string& path, std::string relative, bool& found) {
    if (!leads_inside(path))
        return {};
    // On a case-blind file system the exact lookups find a name in any
    // case: it is shown as the file system stores it.
    std::string stored = tree_->stored_name(path);
    if (stored.size() == path.size())
        relative = stored.substr(stored.size() - relative.size());
    found = true;
    return relative;
}

// Whether path resolves, links followed, to a place inside the root.
// Whole components: "/src/tree-other" is not inside "/src/tree".
bool name_resolver::leads_inside(const std::string& path) {
    std::string real = tree_->real_path(path);
    const std::string inside = root_ == "/" ? "/" : root_ + "/";
    return real.size() > inside.size() && real.compare(0, inside.size(), inside) == 0;
}

// The path below dir of the one regular file inside the root whose path
// from dir begins with prefix (case ignored, as components are matched):
// the entries of dir that begin with it, and every file in the folders
// among them.  False when there is none, or more than one, or when the
// search would pass its bounds or meets a folder it cannot read, as it
// cannot then tell that the file is the only one.
bool name_resolver::complete(const std::string& dir, std::string_view prefix,
                             std::string& completed) {
    const std::vector<std::string>* names = listing(dir);
    if (names == nullptr)
        return false;
    search s;
    std::vector<std::string> starting;
    auto it = std::lower_bound(names->begin(), names->end(), prefix, folded_before);
    for (; it != names->end() && begins_folded(*it, prefix); ++it) {
        if (starting.size() == s.entries_left)
            return false;
        starting.push_back(*it);
    }
    s.entries_left -= starting.size();
    gather(dir, {}, starting, 0, s);
    if (s.gave_up || s.files != 1)
        return false;
    completed = std::move(s.file);
    return true;
}

// Counts the files among names, entries of dir whose path below the place
// the search began is relative, and those in the folders among them, until
// a second file is found.  Each folder's names are copied before the
// search goes down, as reading another folder may drop a kept listing.
void name_resolver::gather(const std::string& dir, const std::string& relative,
                           const std::vector<std::string>& names, std::size_t depth, search& s) {
    for (const std::string& n : names) {
        if (s.gave_up || s.files > 1)
            return;
        std::string path = dir;
        path += '/';
        path += n;
        std::string below = relative;
        if (!below.empty())
            below += '/';
        below += n;
        entry_kind kind = tree_->kind_of(path);
        // A link out of the root leads to no file of the checkout, and the
        // search never reads a folder outside it.
        if (kind != entry_kind::file && kind != entry_kind::directory)
            continue;
        if (!leads_inside(path))
            continue;
        if (kind == entry_kind::file) {
            ++s.files;
            s.file = std::move(below);
            continue;
        }
        const std::vector<std::string>* inner =
            depth < max_completion_depth ? listing(path) : nullptr;
        if (inner == nullptr || inner->size() > s.entries_left) {
            s.gave_up = true;
            return;
        }
        s.entries_left -= inner->size();
        std::vector<std::string> copied(*inner);
        gather(path, below, copied, depth + 1, s);
    }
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
