// Every report of a run written from one reading of the filter's stream:
// the stream read as it arrives, each message's name mapped and resolved
// once, counted once, and handed to each report's form, to the GitHub
// annotations and to the step summary.
#pragma once

#include "diagpipe/reader.h"
#include "dump/baseline_match.h"
#include "dump/dump.h"
#include "dump/encoding.h"
#include "dump/path_map.h"
#include "run/annotations.h"
#include "run/report_file.h"
#include "run/run_settings.h"
#include "run/step_summary.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace diagpipe::run {

class report_set {
  public:
    report_set();
    ~report_set();
    report_set(const report_set&) = delete;
    report_set& operator=(const report_set&) = delete;

    // Reads the baseline, then opens every report (and the stream's file)
    // under its temporary name and begins it.  false with a one-line
    // reason in error for settings that cannot work (an unknown encoding,
    // a source root that is no folder, a baseline that cannot be read).  A file that cannot be made
    // gives a line in failures, and the run goes on without it.  tree: where names are looked up
    // (null: the file system).  github: keep what annotations and a summary show.
    bool open(const run_settings& settings, bool github, std::string& error,
              std::vector<std::string>& failures, file_tree* tree = nullptr);

    // A piece of the stream.
    void feed(std::string_view bytes);

    // The stream has ended (or the run was cut short: cut_short, when not
    // null, says so in one line, and each form says it as the dump says a
    // cut stream).  Finishes every form.
    void finish(const std::string* cut_short);

    // Renames every complete report into place; each that cannot be
    // written gives a line in failures, and is left as it was.
    void commit(std::vector<std::string>& failures);

    // A defect of the stream, in one line; empty for a sound one.
    const std::string& defect() const { return defect_; }

    const dump::message_counts& counts() const { return counts_; }
    const dump::to_utf8& encoding() const { return *encoding_; }
    const annotations* github_annotations() const { return annotations_.get(); }
    const step_summary* summary() const { return summary_.get(); }

    // "a.sarif and b.json": the names of the reports that hold every
    // message, for where they are read; empty when none does.
    std::string report_names() const;

  private:
    struct report;
    void take_records();
    // The baseline's results that the run did not have, to each report
    // that shows them, and the counts against the baseline.
    void show_absent();

    run_settings settings_;
    std::unique_ptr<dump::to_utf8> encoding_;
    std::unique_ptr<file_tree> system_tree_;
    std::unique_ptr<dump::name_resolver> names_;
    std::unique_ptr<dump::baseline_match> match_; // null: no baseline
    diagpipe_reader* reader_ = nullptr;
    std::vector<std::unique_ptr<report>> reports_;
    std::unique_ptr<report_file> stream_file_;
    std::unique_ptr<dump::output> stream_out_;
    std::unique_ptr<annotations> annotations_;
    std::unique_ptr<step_summary> summary_;
    dump::message_counts counts_;
    std::unordered_set<std::string> files_; // the names counted, up to max_files
    static constexpr std::size_t max_files = 16384;
    std::string last_file_;
    bool have_last_file_ = false;
    std::string defect_;
    bool ended_ = false;
    bool cut_short_ = false; // the run was cut short
};

} // namespace diagpipe::run
