// Telling when two outputs of a run are one file.

#include "run/output_names.h"

#include "dump/echo.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace diagpipe::run {

namespace {

// The file that path names, as its folder's real path and its own name:
// the folder exists before an output can be written in it, the file
// itself need not.
std::string identity(const std::string& path, file_tree& tree) {
    std::size_t cut = path.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string real =
        base.empty() || base == "." || base == ".." ? std::string() : tree.real_path(folder);
    if (real.empty())
        return path;
    if (real.back() != '/')
        real += '/';
    return real + base;
}

} // namespace

std::string outputs_named_twice(const run_settings& s, file_tree& tree) {
    std::vector<std::pair<std::string, const std::string*>> named; // identity, spelling
    for (const report_request& r : s.reports)
        named.emplace_back(identity(r.path, tree), &r.path);
    for (const std::string* p : {&s.log_path, &s.stream_path, &s.write_baseline}) {
        if (!p->empty())
            named.emplace_back(identity(*p, tree), p);
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto twice = std::adjacent_find(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a.first == b.first;
    });
    if (twice == named.end() || twice + 1 == named.end())
        return {};
    // Appended, not added: GCC 12 at -O3 warns of an overlap that
    // "'" + s cannot have.
    std::string said(1, '\'');
    said += dump::echoed(*twice->second);
    said += "' and '";
    said += dump::echoed(*(twice + 1)->second);
    said += "' name one file, for two outputs";
    return said;
}

} // namespace diagpipe::run
