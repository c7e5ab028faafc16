// Hints for a misspelt option or value: the name nearest to what was
// typed, when it is near enough to be what was meant.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace diagpipe::cli {

// The fewest one-byte insertions, deletions and replacements that turn a
// into b.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Of names, the first nearest to word, when it is fewer than four edits
// away; else empty.  Farther than that, a hint names something unrelated.
std::string_view nearest_name(std::string_view word, std::span<const std::string_view> names);

// The end of a refusal: "; did you mean 'X'?" for the nearest name, else
// " (see --help)".
std::string hint_or_help(std::string_view word, std::span<const std::string_view> names);

} // namespace diagpipe::cli
