// File names and file: URIs: decoding a client's URIs, and the one normal
// form in which names are published.

#include "lsp/uris.h"

#include "dump/formats.h"

#include <vector>

namespace diagpipe::lsp {

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_drive(std::string_view name) {
    return name.size() >= 2 && is_letter(name[0]) && name[1] == ':';
}

} // namespace

std::string uri_path(std::string_view uri) {
    if (!uri.starts_with("file://"))
        return {};
    std::string_view rest = uri.substr(7);
    std::size_t slash = rest.find('/');
    // A URI with no slash after its host has no path, so it gets the same empty answer as a URI of
    // another scheme.
    if (slash == std::string_view::npos)
        return {};
    rest.remove_prefix(slash); // the host, normally empty, is left out
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An escape is decoded only when two hex digits follow the '%'; a malformed one such as
        // "%zz" is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && dump::hex_digit(rest[i + 1]) >= 0 &&
            dump::hex_digit(rest[i + 2]) >= 0) {
            path +=
                static_cast<char>(dump::hex_digit(rest[i + 1]) * 16 + dump::hex_digit(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // "/C:/x" becomes "C:/x"; a path such as "/ab" keeps its slash, because its second character
    // is not a colon.
    if (path.size() >= 3 && path[0] == '/' && has_drive(std::string_view(path).substr(1)))
        path.erase(0, 1);
    return path;
}

bool is_absolute_name(std::string_view name) {
    return has_drive(name) || (!name.empty() && (name[0] == '/' || name[0] == '\\'));
}

std::string normal_name(std::string_view name) {
    std::string slashed(name);
    for (char& c : slashed) {
        if (c == '\\')
            c = '/';
    }
    if (!is_absolute_name(slashed))
        return slashed;
    // The root that ".." never climbs above: "/", "C:/", or "C:" alone.
    std::string_view rest = slashed;
    std::string out;
    if (has_drive(rest)) {
        out.push_back(rest[0]);
        out.push_back(':');
        rest.remove_prefix(2);
    }
    out += '/';
    std::size_t root = out.size();
    // Each start is where the component's separating slash would go, so cutting back to it also
    // drops that slash.
    std::vector<std::size_t> starts; // where each kept component begins in out
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!starts.empty()) {
                // For "/a/b/..", starts holds 1 and 2, so out "/a/b" is cut to "/a"; a ".." with
                // nothing kept, as in "/../x", is dropped.
                out.resize(starts.back());
                starts.pop_back();
            }
            continue;
        }
        starts.push_back(out.size());
        // The first component follows the root's own slash directly, so no second slash is added.
        if (out.size() > root)
            out += '/';
        out.append(part);
    }
    return out;
}

std::string file_uri(std::string_view absolute_name) {
    return dump::artifact_uri(normal_name(absolute_name));
}

} // namespace diagpipe::lsp
