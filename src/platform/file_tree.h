// What diagpipe-dump asks of the file system to find a diagnostic's file
// under a source root, and of its surroundings to decide on colour.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace diagpipe {

enum class entry_kind { missing, file, directory, other };

class file_tree {
  public:
    virtual ~file_tree() = default;

    // What stands at path, symbolic links followed.
    virtual entry_kind kind_of(const std::string& path) = 0;

    // The names in the directory at path ("." and ".." left out); false
    // when it cannot be read.
    virtual bool list(const std::string& path, std::vector<std::string>& names) = 0;

    // The absolute form of path with every symbolic link resolved and "."
    // and ".." taken away, with '/' between components; empty when path
    // does not exist.
    virtual std::string real_path(const std::string& path) = 0;

    // path with its names as the file system stores them: on a case-blind
    // one, found under any case, each in its stored case.  Where names are
    // taken as given, and where links stand in the way, path itself.
    virtual std::string stored_name(const std::string& path) { return path; }

  protected:
    file_tree() = default;
    file_tree(const file_tree&) = default;
    file_tree& operator=(const file_tree&) = default;
};

// The real file system.
std::unique_ptr<file_tree> system_file_tree();

// Whether standard output is a terminal.
bool output_is_terminal();

// The value of an environment variable; set says whether it is there.
std::string environment(const char* name, bool& set);

} // namespace diagpipe
