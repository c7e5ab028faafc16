// The values both programs read alike, and their refusals.

#include "cli/option_values.h"

#include "cli/near_name.h"
#include "dump/echo.h"

#include <algorithm>
#include <array>

namespace diagpipe::cli {

namespace {

// "OPTION: 'V' ", the start of every refusal of a value.
std::string quoted(std::string_view option, std::string_view value) {
    // Appended, not added: GCC 12 at -O3 warns of an overlap that
    // "'" + s cannot have.
    std::string q(option);
    q += ": '";
    q += dump::echoed(value);
    q += "' ";
    return q;
}

// After leading zeros are stripped, at most this many digits are summed, so the largest sum,
// 999999999999999999, stays below 2^63 and cannot wrap.
constexpr std::size_t largest_count_digits = 18;

// A name that must not be empty: an empty one is most often a variable
// left unset, a mistake to say rather than a choice to take.
bool read_name(std::string_view option, std::string_view value, const char* what, std::string& name,
               std::string& refusal) {
    if (value.empty()) {
        // For example, "--baseline" with an empty value gives "--baseline: the file's name is
        // empty (see --help)".
        refusal = std::string(option) + ": the " + what + "'s name is empty (see --help)";
        return false;
    }
    name = std::string(value);
    return true;
}

} // namespace

bool read_count(std::string_view option, std::string_view value, unsigned long long least,
                unsigned long long most, unsigned long long& n, std::string& refusal) {
    std::string_view digits = value;
    // The digit check is made before the zeros are stripped, so an all-zero word such as "000"
    // still counts as digits.
    bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
    // For an all-zero word, find_first_not_of returns npos and min clamps it to the size, so every
    // byte goes and the sum below is 0: "0007" reads as 7, and "000" reads as 0, which is taken
    // only when least is 0.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (all_digits && digits.size() <= largest_count_digits) {
        unsigned long long v = 0;
        for (char c : digits)
            v = v * 10 + static_cast<unsigned>(c - '0');
        // A value outside [least, most] falls through to the refusal, as does anything with a
        // sign, a space or a decimal point.
        if (v >= least && v <= most) {
            n = v;
            return true;
        }
    }
    refusal = quoted(option, value);
    // The "too large" wording is used only for a count with no upper bound whose stripped digits
    // run past 18; any other failure gets the range wording.
    if (most == largest_count && all_digits && digits.size() > largest_count_digits) {
        refusal += "is too large; the largest is " + std::to_string(largest_count);
    } else {
        refusal += "is not a whole number from " + std::to_string(least);
        // For example, with least 1 and most largest_count, "x" gives "--max-results: 'x' is not a
        // whole number from 1 on (see --help)", while with most 10 the ending reads "from 1 to
        // 10".
        refusal += most == largest_count ? std::string(" on") : " to " + std::to_string(most);
    }
    refusal += " (see --help)";
    return false;
}

bool read_one_of(std::string_view option, std::string_view value,
                 std::span<const std::string_view> names, bool hint, std::size_t& index,
                 std::string& refusal) {
    // Matching is exact and case-sensitive, and the first match wins when a name is listed twice.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == value) {
            index = i;
            return true;
        }
    }
    refusal = quoted(option, value) + "is not one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        refusal += i == 0 ? "" : ", ";
        refusal += names[i];
    }
    // The callers in this file pass hint as false, so their refusals end in " (see --help)".
    refusal += hint ? hint_or_help(value, names) : std::string(" (see --help)");
    return false;
}

bool read_fail_on(std::string_view option, std::string_view value, dump::fail_level& level,
                  std::string& refusal) {
    // names and levels are parallel: the index found in names picks the level, so "never" at index
    // 2 gives fail_level::never, and the two arrays must be reordered together.
    constexpr std::array<std::string_view, 5> names = {"error", "warning", "never", "new-error",
                                                       "new-warning"};
    constexpr std::array<dump::fail_level, 5> levels = {
        dump::fail_level::error, dump::fail_level::warning, dump::fail_level::never,
        dump::fail_level::new_error, dump::fail_level::new_warning};
    std::size_t i = 0;
    if (!read_one_of(option, value, names, false, i, refusal))
        return false;
    level = levels[i];
    return true;
}

bool read_baseline_show(std::string_view option, std::string_view value, dump::baseline_show& show,
                        std::string& refusal) {
    constexpr std::array<std::string_view, 2> names = {"new", "all"};
    std::size_t i = 0;
    if (!read_one_of(option, value, names, false, i, refusal))
        return false;
    // Index 0, "new", maps to baseline_show::added; any other index can only be 1, "all".
    show = i == 0 ? dump::baseline_show::added : dump::baseline_show::all;
    return true;
}

bool read_file_name(std::string_view option, std::string_view value, std::string& name,
                    std::string& refusal) {
    return read_name(option, value, "file", name, refusal);
}

bool read_encoding(std::string_view option, std::string_view value, std::string& name,
                   std::string& refusal) {
    return read_name(option, value, "code page", name, refusal);
}

bool read_plain_level(std::string_view option, std::string_view value, dump::plain_level& level,
                      std::string& refusal) {
    if (dump::plain_level_named(value, level))
        return true;
    // "information", the language server's word, is taken for note but
    // not listed.
    refusal = quoted(option, value) + "is not one of error, warning, note (see --help)";
    return false;
}

bool read_path_map(std::string_view option, std::string_view value,
                   std::vector<std::pair<std::string, std::string>>& maps, std::string& refusal) {
    std::pair<std::string, std::string> map;
    if (!dump::parse_path_map(value, map)) {
        refusal = quoted(option, value) + "is not FROM=TO with a FROM (see --help)";
        return false;
    }
    // Each accepted map is appended, so a repeated --path-map adds to the list in command-line
    // order rather than replacing it.
    maps.push_back(std::move(map));
    return true;
}

bool read_source_root(std::string_view option, std::string_view value, std::string& root,
                      std::string& refusal) {
    // An empty root is refused as "the directory's name is empty" rather than being taken as the
    // current directory.
    return read_name(option, value, "directory", root, refusal);
}

} // namespace diagpipe::cli
