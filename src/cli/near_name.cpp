// Hints for a misspelt option or value, by edit distance.

#include "cli/near_name.h"

#include <algorithm>
#include <vector>

namespace diagpipe::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the table at a time: row[j] is the distance from a's
    // first i bytes to b's first j.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string_view nearest_name(std::string_view word, std::span<const std::string_view> names) {
    std::string_view best;
    std::size_t best_distance = 4; // farther than this is no misspelling
    for (std::string_view name : names) {
        std::size_t d = edit_distance(word, name);
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

std::string hint_or_help(std::string_view word, std::span<const std::string_view> names) {
    std::string_view best = nearest_name(word, names);
    if (best.empty())
        return " (see --help)";
    std::string hint = "; did you mean '";
    hint += best;
    hint += "'?";
    return hint;
}

} // namespace diagpipe::cli
