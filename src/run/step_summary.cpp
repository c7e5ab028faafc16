// GitHub's step summary: counts, busiest files and first messages in
// Markdown tables, within a byte budget.

#include "run/step_summary.h"

#include "dump/json_text.h"

#include <algorithm>

namespace diagpipe::run {

namespace {

// Picks the singular or plural wording by the count: 1 gives "1 message is", 3 gives "3 messages
// are".
std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Covers the four ASCII ranges of printable marks between letters, digits and space; for example
// '|' (0x7C) falls in the last range, so a cell's own bar gets a backslash and cannot end the
// cell.
bool is_ascii_punctuation(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

const char* const kind_names[3] = {"error", "warning", "note"};

// A killing signal wins over the status in the wording; a cut-short signal is added after
// whichever of the three was chosen.
std::string heading(const run_outcome& o) {
    std::string h = "### diagpipe-run: ";
    if (o.signal != 0)
        h += "the build was killed by signal " + std::to_string(o.signal);
    else if (o.status != 0)
        h += "the build failed (status " + std::to_string(o.status) + ")";
    else
        h += "the build succeeded";
    if (o.cut_short_by != 0)
        h += "; the run was cut short by signal " + std::to_string(o.cut_short_by);
    return h + "\n\n";
}

} // namespace

// Converts to UTF-8 first and escapes afterwards, byte by byte. Bytes at 0x80 and above pass
// unchanged, so multibyte sequences stay whole; only ASCII controls are replaced, and only ASCII
// marks get a backslash.
void append_markdown_cell(std::string& out, std::string_view bytes, const dump::to_utf8& encoding) {
    std::string utf8;
    if (encoding.keeps_bytes())
        dump::append_well_formed(utf8, bytes);
    else
        encoding.convert(bytes, utf8);
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += replacement;
            continue;
        }
        if (is_ascii_punctuation(c))
            out += '\\';
        out += ch;
    }
}

void step_summary::add(const dump::message_view& m, kind k) {
    auto at = static_cast<std::size_t>(k);
    // Each kind keeps at most max_messages_shown messages, even though render shows that many
    // across all kinds together.
    if (first_[at].size() < max_messages_shown)
        first_[at].emplace_back(m);
    // Messages come in runs of one file: its count is at hand.
    if (last_count_ == nullptr || m.file != last_file_) {
        last_file_.assign(m.file);
        auto it = files_.find(last_file_);
        if (it == files_.end()) {
            // Once the cap is reached, new files go uncounted, but files already in the map go on
            // counting.
            if (files_.size() >= max_files_counted) {
                last_count_ = nullptr;
                return;
            }
            // After the insertion, size() is the file's order of arrival: the first file gets 1,
            // the second 2. The sort's tie-break uses this.
            it = files_.emplace(last_file_, file_count{}).first;
            it->second.first_seen = files_.size();
        }
        // Pointers to unordered_map elements survive rehashing, so this one stays valid across
        // later insertions.
        last_count_ = &it->second;
    }
    ++last_count_->by_kind[at];
    ++last_count_->total;
}

std::string step_summary::render(const dump::to_utf8& encoding, const dump::message_counts& counts,
                                 const run_outcome& outcome, std::size_t budget) const {
    std::string md = heading(outcome);
    md += "| Errors | Warnings | Other messages | Files |\n"
          "| ---: | ---: | ---: | ---: |\n| ";
    md += std::to_string(counts.errors) + " | " + std::to_string(counts.warnings) + " | " +
          std::to_string(counts.others) + " | " + (counts.files_capped ? "more than " : "") +
          std::to_string(counts.files) + " |\n\n";
    // Under a baseline, what is new is what the reader came for.
    if (counts.compared)
        md += "Against the baseline: " + dump::baseline_line(counts.baseline) + ".\n\n";
    // The closing line is reserved room: whatever is cut, it is said.
    std::string tail;
    if (!outcome.reports.empty()) {
        tail = "Every message is in ";
        append_markdown_cell(tail, outcome.reports, encoding);
        tail += ".\n";
    }
    constexpr std::size_t cut_note_room = 128;
    // The heading, the counts, the tail and the reserved note room must all fit, or nothing is
    // returned.
    if (md.size() + tail.size() + cut_note_room > budget)
        return {};
    // For example, a budget of 1000 with a 40-byte tail leaves room for rows up to 832 bytes of
    // md.
    std::size_t room = budget - tail.size() - cut_note_room;

    // Adds a row when it fits; false (and nothing added) when not.
    bool cut = false;
    auto add_row = [&](const std::string& row) {
        // Once one row is refused, every later row is refused too, even a shorter one. This keeps
        // a table from skipping rows in its middle.
        if (cut || md.size() + row.size() > room) {
            cut = true;
            return false;
        }
        md += row;
        return true;
    };

    // Holds pointers into files_ so that no names are copied; only the first top entries are put
    // in order.
    std::vector<const std::pair<const std::string, file_count>*> busiest;
    for (const auto& entry : files_)
        busiest.push_back(&entry);
    std::size_t top = std::min(busiest.size(), max_files_shown);
    // Most messages first; of equal counts, the file seen first.
    std::partial_sort(busiest.begin(), busiest.begin() + static_cast<std::ptrdiff_t>(top),
                      busiest.end(), [](const auto* a, const auto* b) {
                          if (a->second.total != b->second.total)
                              return a->second.total > b->second.total;
                          // The tie-break on first_seen makes the order independent of the map's
                          // iteration order.
                          return a->second.first_seen < b->second.first_seen;
                      });
    if (top > 0 && add_row("| File | Errors | Warnings | Other messages |\n"
                           "| --- | ---: | ---: | ---: |\n")) {
        for (std::size_t i = 0; i < top; ++i) {
            const auto& [name, c] = *busiest[i];
            std::string row = "| ";
            if (name.empty())
                row += "(no file)";
            else
                append_markdown_cell(row, name, encoding);
            row += " | " + std::to_string(c.by_kind[0]) + " | " + std::to_string(c.by_kind[1]) +
                   " | " + std::to_string(c.by_kind[2]) + " |\n";
            if (!add_row(row))
                break;
        }
        (void)add_row("\n");
    }

    std::size_t kept = first_[0].size() + first_[1].size() + first_[2].size();
    std::size_t shown = 0;
    if (kept > 0 && add_row("| Severity | Location | Message |\n| --- | --- | --- |\n")) {
        // Kinds go in index order, so all errors come before warnings, and warnings before notes.
        for (std::size_t k = 0; k < 3 && !cut; ++k) {
            for (const kept_message& m : first_[k]) {
                // The cap applies to the three kinds combined.
                if (shown == max_messages_shown)
                    break;
                std::string row = "| ";
                row += kind_names[k];
                row += " | ";
                if (!m.file.empty()) {
                    append_markdown_cell(row, m.file, encoding);
                    row += ":" + std::to_string(m.line);
                }
                row += " | ";
                append_markdown_cell(row, m.text, encoding);
                row += " |\n";
                if (!add_row(row))
                    break;
                // Only rows actually added are counted, so the line below reports what the cut
                // removed.
                ++shown;
            }
        }
        // Added without add_row: this blank line draws on the reserved note room.
        md += "\n";
    }
    unsigned long long total = counts.errors + counts.warnings + counts.others;
    // For example, with 120 messages in all and 50 rows shown, the line reads "70 messages are not
    // in this table".
    if (total > shown)
        md += counted(total - shown, "message is", "messages are") + " not in this table" +
              (cut ? ", which was cut to fit GitHub's limit" : "") + ".\n";
    // The tail's room was set aside before any row was added, so it is always included.
    return md + tail;
}

} // namespace diagpipe::run
