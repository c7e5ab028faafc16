// The values that diagpipe-dump and diagpipe-run read alike: counts,
// names from a list, and the report options both take, each refused in
// the same words.  A refusal ends in " (see --help)" or a hint.
#pragma once

#include "dump/dump.h"
#include "dump/formats.h"
#include "dump/path_map.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diagpipe::cli {

// The largest count taken: 18 digits, which no 64-bit sum can overflow.
inline constexpr unsigned long long largest_count = 999'999'999'999'999'999ULL;

// value as a count from least to most, in decimal digits alone (leading
// zeros allowed).  Refused: "OPTION: 'V' is not a whole number from L on"
// (or "from L to M" when most is below largest_count), and, for a count
// past largest_count, "OPTION: 'V' is too large; the largest is ...".
bool read_count(std::string_view option, std::string_view value, unsigned long long least,
                unsigned long long most, unsigned long long& n, std::string& refusal);

// Where value stands among names.  Refused: "OPTION: 'V' is not one of A,
// B, C", ending with the nearest name when hint is set.
bool read_one_of(std::string_view option, std::string_view value,
                 std::span<const std::string_view> names, bool hint, std::size_t& index,
                 std::string& refusal);

bool read_fail_on(std::string_view option, std::string_view value, dump::fail_level& level,
                  std::string& refusal);
bool read_baseline_show(std::string_view option, std::string_view value, dump::baseline_show& show,
                        std::string& refusal);
bool read_plain_level(std::string_view option, std::string_view value, dump::plain_level& level,
                      std::string& refusal);
bool read_path_map(std::string_view option, std::string_view value,
                   std::vector<std::pair<std::string, std::string>>& maps, std::string& refusal);
bool read_source_root(std::string_view option, std::string_view value, std::string& root,
                      std::string& refusal);

// A file's name: an empty one is a mistake (an unset variable).
bool read_file_name(std::string_view option, std::string_view value, std::string& name,
                    std::string& refusal);

// What needs a baseline: the gate on new messages and --baseline-show.
// Refused: "--fail-on new-warning needs --baseline (see --help)".
template <typename settings> bool baseline_options_fit(const settings& s, std::string& refusal) {
    if (!s.baseline.empty())
        return true;
    if (s.fail_on == dump::fail_level::new_error || s.fail_on == dump::fail_level::new_warning)
        refusal = std::string("--fail-on ") +
                  (s.fail_on == dump::fail_level::new_error ? "new-error" : "new-warning") +
                  " needs --baseline (see --help)";
    else if (s.show != dump::baseline_show::by_form)
        refusal = "--baseline-show needs --baseline (see --help)";
    return refusal.empty();
}

// A code page's name; an empty one (a variable left unset) is refused, not
// taken for the default.
bool read_encoding(std::string_view option, std::string_view value, std::string& name,
                   std::string& refusal);

enum class option_taken { taken, refused, not_shared };

// The report options both programs take, read into the fields of the
// same names in either program's settings: --encoding, --path-map,
// --source-root, --max-results, --plain-level, --fail-on, --summary,
// --baseline, --baseline-show and --write-baseline.
template <typename settings>
option_taken take_report_option(std::string_view option, std::string_view value, settings& s,
                                std::string& refusal) {
    bool ok = true;
    if (option == "--encoding")
        ok = read_encoding(option, value, s.encoding, refusal);
    else if (option == "--path-map")
        ok = read_path_map(option, value, s.paths.maps, refusal);
    else if (option == "--source-root")
        ok = read_source_root(option, value, s.paths.source_root, refusal);
    else if (option == "--max-results")
        ok = read_count(option, value, 1, largest_count, s.max_results, refusal);
    else if (option == "--plain-level")
        ok = read_plain_level(option, value, s.plain, refusal);
    else if (option == "--fail-on")
        ok = read_fail_on(option, value, s.fail_on, refusal);
    else if (option == "--summary")
        s.summary = true;
    else if (option == "--baseline")
        ok = read_file_name(option, value, s.baseline, refusal);
    else if (option == "--baseline-show")
        ok = read_baseline_show(option, value, s.show, refusal);
    else if (option == "--write-baseline")
        ok = read_file_name(option, value, s.write_baseline, refusal);
    else
        return option_taken::not_shared;
    return ok ? option_taken::taken : option_taken::refused;
}

} // namespace diagpipe::cli
