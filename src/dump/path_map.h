// Names as the checkout knows them: a tool's names mapped by prefix, then
// looked up under a source root with case ignored where no exact name is on
// disk, completed where the stream cut them, and written relative to that
// root.
#pragma once

#include "dump/name_memo.h"
#include "platform/file_tree.h"

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diagpipe::dump {

struct path_options {
    // FROM=TO pairs in the order given; the longest FROM that matches wins.
    std::vector<std::pair<std::string, std::string>> maps;
    std::string source_root; // empty: no lookup
};

// Splits "FROM=TO" at its first '='; false when there is none or FROM is
// empty.
bool parse_path_map(std::string_view arg, std::pair<std::string, std::string>& map);

// The name behind the longest FROM of maps that is a prefix of name, case
// ignored in ASCII and '\' taken for '/', ending where a component ends;
// of FROMs of one length, the first given.  The rest of the name is put
// behind TO with exactly one '/' between them (none after an empty TO) and
// '/' between its components.  Without a match the name comes back as it is.
std::string map_path(const std::vector<std::pair<std::string, std::string>>& maps,
                     std::string_view name);

class name_resolver {
  public:
    // tree may be null when options name no source root.
    name_resolver(path_options options, file_tree* tree);

    // Checks the source root; false with a reason when it is no directory.
    bool open(std::string& error);

    // The name to show for a stream's name: mapped, then, under a source
    // root, the name on disk relative to it when one is found.  The view
    // stays good until the next call.
    std::string_view resolve(std::string_view name);

    // Whether the last resolved name is relative to the source root (a
    // relative name, when there is a root).
    bool last_under_root() const { return last_under_root_; }

    // Whether the last resolved name is a regular file that exists under
    // the source root (found, or completed from a cut name).  False without
    // a root, for a name outside it, which is not looked up, and for a
    // name that is missing there or is a directory: a message on it has no
    // file to be shown on.
    bool last_is_file() const { return last_is_file_; }

    bool active() const { return !options_.maps.empty() || !options_.source_root.empty(); }
    const std::string& root() const { return root_; } // absolute, no '/' at the end

    // A name as long as the stream's longest (DIAGPIPE_MAX_NAME) may have
    // been cut; one that is no file under the root is completed when
    // exactly one file lies below whose path begins with it.  The search
    // reads at most this many folders down from the cut, and this many
    // names in all; past either it completes nothing.
    static constexpr std::size_t max_completion_depth = 16;
    static constexpr std::size_t max_completion_entries = 4096;

  private:
    std::string look_up(const std::string& mapped, bool may_be_cut, bool& found);
    bool walk(const std::vector<std::string>& parts, entry_kind last, std::string& dir,
              std::string& relative);
    std::string inside_root(const std::string& path, std::string relative, bool& found);
    bool leads_inside(const std::string& path);
    // A search for the file a cut name stands for.
    struct search {
        std::size_t entries_left = max_completion_entries;
        unsigned files = 0; // found so far; the search stops at the second
        std::string file;   // the last one found, below the search's start
        bool gave_up = false;
    };
    bool complete(const std::string& dir, std::string_view prefix, std::string& completed);
    void gather(const std::string& dir, const std::string& relative,
                const std::vector<std::string>& names, std::size_t depth, search& s);
    const std::vector<std::string>* listing(const std::string& dir);

    path_options options_;
    file_tree* tree_;
    std::string root_;

    // A name as shown, whether it is relative to the root, and whether it
    // is a file there.
    struct resolved {
        std::string name;
        bool under_root;
        bool is_file;
        friend std::size_t memo_size(const resolved& r) { return r.name.size(); }
    };
    // Bounded caches, so that memory does not grow with the stream: names
    // resolved before, and directory listings (most recent first).
    name_memo<resolved, 4096> names_;
    bool last_under_root_ = false;
    bool last_is_file_ = false;
    static constexpr std::size_t max_listings = 64;
    static constexpr std::size_t max_listing_bytes = std::size_t{16} << 20;
    struct kept_listing {
        std::string dir;
        std::vector<std::string> names; // sorted for the case-blind search
        std::size_t bytes;
    };
    std::list<kept_listing> listings_;
    std::size_t listing_bytes_ = 0;
    std::vector<std::string> scratch_listing_;
};

} // namespace diagpipe::dump
