// The temporary names of staged files, alike on every system.

#include "platform/staged_names.h"

#include <atomic>
#include <cerrno>

namespace diagpipe {

namespace {

// Counts the files staged in this process, so no two share a name.
std::atomic<unsigned> staged_count{0};

// How many taken names are passed over before giving up.
constexpr int attempts = 100;

} // namespace

bool stage_beside(const std::string& path, std::string_view separators, unsigned long process,
                  exclusive_create create, staged_file& f, int& error) {
    std::size_t cut = path.find_last_of(separators);
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string temporary = folder;
        temporary += '.';
        temporary += base;
        temporary += '.';
        temporary += std::to_string(process);
        temporary += '-';
        temporary += std::to_string(staged_count.fetch_add(1));
        temporary += ".tmp";
        int err = 0;
        int fd = create(temporary, err);
        if (fd >= 0) {
            f = staged_file{fd, temporary, path};
            return true;
        }
        if (err != EEXIST) {
            error = err;
            return false;
        }
    }
    error = EEXIST;
    return false;
}

} // namespace diagpipe
