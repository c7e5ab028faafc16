// The file system and the surroundings of diagpipe-dump on POSIX systems.

#include "platform/file_tree.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagpipe {

namespace {

class posix_file_tree final : public file_tree {
  public:
    // stat follows symbolic links, so a link reports what it points to; a device, pipe or socket
    // is other.
    entry_kind kind_of(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return entry_kind::missing;
        if (S_ISREG(st.st_mode))
            return entry_kind::file;
        return S_ISDIR(st.st_mode) ? entry_kind::directory : entry_kind::other;
    }

    // Names are appended to what names already holds, in the order readdir gives them.
    bool list(const std::string& path, std::vector<std::string>& names) override {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr)
            return false;
        while (const dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        }
        (void)::closedir(dir); // read-only: nothing is lost if closing fails
        return true;
    }

    std::string real_path(const std::string& path) override {
        // With a null buffer realpath allocates the result, which is copied and then freed. It
        // fails, giving empty, when any component is missing.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            return {};
        std::string result = resolved;
        std::free(resolved);
        return result;
    }
};

} // namespace

std::unique_ptr<file_tree> system_file_tree() {
    return std::make_unique<posix_file_tree>();
}

bool output_is_terminal() {
    // isatty returns 1 only for a terminal, and 0 with errno set otherwise.
    return ::isatty(STDOUT_FILENO) == 1;
}

std::string environment(const char* name, bool& set) {
    const char* value = std::getenv(name);
    set = value != nullptr;
    // set tells an unset variable from one set to the empty string, since both return empty.
    return set ? value : "";
}

} // namespace diagpipe
