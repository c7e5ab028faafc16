// diagpipe-dump's work, apart from its command line and files: read a
// stream block by block, show each message as it arrives, report a defect.
#pragma once

#include "dump/baseline_match.h"
#include "dump/formats.h"
#include "dump/output.h"
#include "dump/path_map.h"
#include "platform/file_tree.h"

#include <cstddef>
#include <string>

namespace diagpipe::dump {

inline constexpr int exit_sound = 0;
inline constexpr int exit_usage = 1;      // bad option, unreadable file, failed write, no memory
inline constexpr int exit_bad_stream = 2; // the stream breaks its layout
inline constexpr int exit_gate = 3;       // a message at or above --fail-on's level

// The least severity that fails the run; under a baseline, new_warning
// and new_error count only the run's new messages.
enum class fail_level { never, warning, error, new_warning, new_error };

// Which messages a form shows under a baseline: by default, GitLab and
// JUnit only the new ones (what a merge request should look at), the
// other forms every one, and the fixed ones where the form can say so.
enum class baseline_show { by_form, added, all };

// Whether a form shows a message (or a fixed result) in this state.
inline bool form_shows(output_format format, baseline_show show, baseline_state state) {
    // Only SARIF and JSON Lines write fixed messages; the others have no
    // place for them, so they are never shown there, nor counted as left
    // out past a cap.
    if (state == baseline_state::absent && format != output_format::sarif &&
        format != output_format::jsonl)
        return false;
    if (state == baseline_state::none || show == baseline_show::all)
        return true;
    if (show == baseline_show::added)
        return state == baseline_state::added;
    bool new_only = format == output_format::gitlab || format == output_format::junit;
    return !new_only || state == baseline_state::added;
}

struct dump_options {
    output_format format = output_format::text;
    std::string encoding = "utf-8";
    bool check_only = false;
    std::string input_name = "standard input"; // for messages
    path_options paths;
    fail_level fail_on = fail_level::never;
    // The level of a message without a severity word, in every form, the
    // gate and the counts.
    plain_level plain = plain_level::warning;
    // Results past this many are left out of a SARIF run, a GitLab report
    // or a JUnit report, and counted; 0: the form's own default (GitHub's
    // 25,000 per SARIF run; no cap for GitLab and JUnit).
    unsigned long long max_results = 0;
    bool summary = false; // one line of counts to standard error; files are counted only then
    bool color = false;   // the text form in colour
    std::string baseline; // the SARIF log to compare with; empty: none
    baseline_show show = baseline_show::by_form;
    // Where the program stages the next baseline (run_dump writes it
    // through dump_streams::next_baseline); empty: nowhere.
    std::string write_baseline;
};

// What a run saw, for the gate and the summary.
struct message_counts {
    unsigned long long errors = 0;
    unsigned long long warnings = 0;
    unsigned long long others = 0;
    unsigned long long files = 0; // distinct names that carry a message
    bool files_capped = false;    // more names than were counted
    // Messages that --max-results left out of the report, by severity.
    unsigned long long left_out_errors = 0;
    unsigned long long left_out_warnings = 0;
    unsigned long long left_out_others = 0;
    unsigned long long max_results = 0; // the cap that applied; 0: none
    bool read_input = false;            // a read of the input worked
    bool compared = false;              // a baseline was read: the counts below hold
    baseline_counts baseline{};
};

// Whether --max-results applies to the form: the reports that CI services
// take whole, and may refuse when large.
inline bool takes_max_results(output_format format) {
    return format == output_format::sarif || format == output_format::gitlab ||
           format == output_format::junit;
}

// GitHub refuses a SARIF run of more results than this.
inline constexpr unsigned long long sarif_max_results = 25000;

// "3 results left out past --max-results 25000 (1 error, 2 warnings, 0
// other messages)"; empty when none was.
std::string left_out_line(const message_counts& counts);

// Whether the counts reach the gate's level.
bool gate_fails(fail_level level, const message_counts& counts);

// "3 errors, 2 warnings, 1 other message in 2 files".
std::string summary_line(const message_counts& counts);

// Where the stream comes from and where the output goes.
class dump_streams : public output_sink {
  public:
    // One raw read of up to n bytes; 0 at the end of the stream.
    virtual io_result read_input(unsigned char* buf, std::size_t n) = 0;
    // Where the run's SARIF log goes as the next baseline; null: nowhere.
    virtual output_sink* next_baseline() { return nullptr; }
};

// The input is read in blocks of this size; the messages of each block are
// written before the next is read.
inline constexpr std::size_t input_block_size = 65536;

// Returns the exit status, with a one-line message in err (without the
// program's name) when the run failed.  The next baseline, when io has a
// place for it, holds every message (and every absent one) within SARIF's
// cap, whatever the form shows.  The messages read before a defect
// are shown first.  tree is where names are looked up under a source root
// (null: the real file system); counts, when given, receives what was seen.
int run_dump(const dump_options& options, dump_streams& io, std::string& err,
             file_tree* tree = nullptr, message_counts* counts = nullptr);

} // namespace diagpipe::dump
