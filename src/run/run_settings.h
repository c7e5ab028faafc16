// What diagpipe-run is asked to do: the build's command, where its log,
// stream and reports go, the GitHub annotations and summary, and the gate.
#pragma once

#include "dump/dump.h"
#include "dump/formats.h"
#include "dump/path_map.h"

#include <string>
#include <vector>

namespace diagpipe::run {

// A report file in one of the dump's forms.
struct report_request {
    dump::output_format format;
    std::string path;
};

struct run_settings {
    std::vector<std::string> command; // found on PATH; no shell unless it names one
    std::string log_path;             // empty: the log goes to standard output alone
    std::string stream_path;          // empty: the stream is not kept
    std::vector<report_request> reports;
    // The dump's options, shared by every report.
    std::string encoding = "utf-8";
    dump::path_options paths;
    unsigned long long max_results = 0; // 0: each form's own default
    dump::plain_level plain = dump::plain_level::warning;
    dump::fail_level fail_on = dump::fail_level::never;
    bool summary = false; // one line of counts to standard error
    std::string baseline; // the SARIF log to compare with; empty: none
    dump::baseline_show show = dump::baseline_show::by_form;
    std::string write_baseline; // where the run's SARIF log goes as the next baseline
    // GitHub: annotations after the build, and the step summary.  Unset:
    // on when GITHUB_ACTIONS is "true".
    int github = -1;                     // -1 unset, 0 off, 1 on
    unsigned long long annotations = 10; // of each kind
    std::vector<std::string> filter;     // the filter program
};

// The largest --annotations: a bound on what is kept for them.
inline constexpr unsigned long long max_annotations = 1000;

// The statuses of diagpipe-run's own failures; otherwise it ends with the
// build's status.
inline constexpr int exit_failure = 1;      // a bad option, a report not written
inline constexpr int exit_gate = 3;         // the dump's gate, for a build that succeeded
inline constexpr int exit_cannot_run = 127; // the command cannot be started

} // namespace diagpipe::run
