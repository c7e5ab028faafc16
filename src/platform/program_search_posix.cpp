// Finding and running a program along PATH on POSIX systems.

#include "platform/program_search_posix.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace diagpipe {

std::vector<std::string> program_candidates(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return {name};
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon - start);
        if (!folder.empty())
            folder += '/';
        folder += name;
        out.push_back(std::move(folder));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return out;
}

void exec_first(char* const* candidates, char* const* argv) {
    int reason = ENOENT;
    for (; *candidates != nullptr; ++candidates) {
        ::execve(*candidates, argv, environ);
        // Not there, or a folder on the way is not: the next one may be.
        // Found but not allowed: remembered, and the search goes on, as a
        // shell's does.  Anything else ends the search with its reason.
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ELOOP:
        case ENAMETOOLONG:
        case ENODEV:
        case ETIMEDOUT:
            break;
        case EACCES:
            reason = EACCES;
            break;
        default:
            return;
        }
    }
    errno = reason;
}

} // namespace diagpipe
