// The diagnostics of the running build, held compactly per file until they
// are published: caps per file and in all, the files whose lists changed,
// published in slices a tick at a time, and the files an earlier build
// named that this one did not.
#pragma once

#include "lsp/settings.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace diagpipe::lsp {

class diagnostic_store {
  public:
    // A new build: nothing held, the caps as given.
    void start(std::size_t max_per_file, std::size_t max_total);

    // The lengths of a file's lines in the client's units, kept once read
    // for this build; read says whether they were looked for.
    class source_lines {
      public:
        bool read = false;
        // Kept in as few bytes a line as the longest line needs: one for
        // nearly every file.
        void add(std::uint32_t length);
        std::size_t size() const { return bytes_.size() / width_; }
        std::uint32_t operator[](std::size_t i) const;

      private:
        std::vector<unsigned char> bytes_;
        unsigned width_ = 1;
    };
    source_lines& lines(const std::string& uri) { return files_[uri].lines; }

    // Adds a diagnostic (line and character from 0) to a file's list, or
    // counts it as left out past a cap.
    void add(const std::string& uri, std::uint32_t line, std::uint32_t end_character,
             severity level, std::string_view text);

    // Whether a tick's files are still to be published, and whether files
    // wait for the next tick.
    bool due() const { return !due_.empty(); }
    bool waiting() const { return !waiting_.empty(); }
    // The files that changed since the last tick become this tick's.
    void begin_tick();
    // The publishDiagnostics bodies for the tick's next files, up to about
    // budget diagnostics (at least one file, for a budget from 1 on);
    // appended to bodies.
    void take_slice(std::size_t budget, std::vector<std::string>& bodies);

    // Once the build has ended and every list is out: bodies that clear the
    // files an earlier build published and this one did not name.
    void take_stale(std::vector<std::string>& bodies);

    // Gives back what the build's lists held.
    void release();

    std::size_t files() const { return files_.size(); }
    std::size_t held() const { return held_; }
    unsigned long long left_out() const { return left_out_; } // past max_total

  private:
    // Sixteen bytes a diagnostic; its text lies in the file's texts.
    struct held_item {
        std::uint32_t line;
        std::uint32_t end_character;
        std::uint32_t text_at;
        std::uint16_t text_length;
        std::uint8_t level;
    };
    struct file_lists {
        std::vector<held_item> items;
        std::string texts;
        unsigned long long left_out = 0; // past max_per_file
        source_lines lines;
        bool queued = false; // in waiting_ or due_
    };
    std::string publish_body(const std::string& uri, const file_lists& f) const;

    std::unordered_map<std::string, file_lists> files_;
    // Files by their entries in files_, which stay put while they are there.
    using entry = std::unordered_map<std::string, file_lists>::value_type;
    std::deque<entry*> waiting_;      // changed since the last tick began
    std::deque<entry*> due_;          // this tick's, still to go out
    std::set<std::string> published_; // URIs whose last list was not empty
    std::size_t max_per_file_ = 1000;
    std::size_t max_total_ = 100000;
    std::size_t held_ = 0;
    unsigned long long left_out_ = 0;
};

} // namespace diagpipe::lsp
