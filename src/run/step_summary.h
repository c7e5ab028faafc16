// The Markdown summary of a run for GitHub's step summary: the build's end,
// the counts by severity, the files with the most messages, and the first
// messages (errors first) as a table.  Only what it shows is kept, and it
// always fits in the room it is given.
#pragma once

#include "dump/dump.h"
#include "dump/encoding.h"
#include "run/kept_message.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace diagpipe::run {

// How the run ended, as the summary's heading says it.
struct run_outcome {
    int status = 0;       // the build's
    int signal = 0;       // the signal that killed it; 0: none
    int cut_short_by = 0; // the signal that cut the run short; 0: none
    std::string reports;  // where the reports are, for the last line; may be empty
};

class step_summary {
  public:
    void add(const dump::message_view& m, kind k);

    // The Markdown, at most budget bytes: rows that do not fit are left
    // out and said to be; empty when not even the heading fits.
    std::string render(const dump::to_utf8& encoding, const dump::message_counts& counts,
                       const run_outcome& outcome, std::size_t budget) const;

    // GitHub takes at most this much of a step's summary.
    static constexpr std::size_t github_limit = std::size_t{1} << 20;
    // Rows of each table.
    static constexpr std::size_t max_files_shown = 10;
    static constexpr std::size_t max_messages_shown = 50;
    // Files counted one by one; past these, messages are counted in all only.
    static constexpr std::size_t max_files_counted = 4096;

  private:
    struct file_count {
        unsigned long long by_kind[3] = {};
        unsigned long long total = 0;
        std::size_t first_seen = 0;
    };
    std::vector<kept_message> first_[3]; // the first messages of each kind
    std::unordered_map<std::string, file_count> files_;
    std::string last_file_;
    file_count* last_count_ = nullptr; // last_file_'s; null: not counted
};

// Text as one cell of a Markdown table: UTF-8 (from encoding), every ASCII
// punctuation mark escaped, so that nothing in it is read as markup, a
// link, HTML or the cell's end, and control characters as U+FFFD.
void append_markdown_cell(std::string& out, std::string_view bytes, const dump::to_utf8& encoding);

} // namespace diagpipe::run
