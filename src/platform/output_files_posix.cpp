// Report files staged beside their names, logs and appended files on POSIX
// systems.

#include "platform/output_files.h"
#include "platform/staged_names.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagpipe {

namespace {

int create_new(const std::string& name, int& error) {
    // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is never
    // opened. The mode 0666 is narrowed by the umask.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        error = errno;
    return fd;
}

} // namespace

bool stage_file(const std::string& path, staged_file& f, int& error) {
    // '/' is the only separator here. The process id goes to stage_beside, with create_new as the
    // way the file is created.
    return stage_beside(path, "/", static_cast<unsigned long>(::getpid()), create_new, f, error);
}

bool commit_file(staged_file& f, int& error) {
    bool ok = close_output_file(f.fd, error);
    // fd is cleared before anything can fail, so a later discard_file does not close it twice.
    f.fd = -1;
    // rename replaces path in one step, so a reader sees either the old report or the new one,
    // never part of one.
    if (ok && ::rename(f.temporary.c_str(), f.path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok)
        (void)::unlink(f.temporary.c_str());
    f.temporary.clear();
    return ok;
}

void discard_file(staged_file& f) {
    if (f.fd >= 0)
        (void)::close(f.fd);
    f.fd = -1;
    if (!f.temporary.empty())
        (void)::unlink(f.temporary.c_str());
    f.temporary.clear();
}

int open_output_file(const std::string& path, int& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        error = errno;
    return fd;
}

int open_append_file(const std::string& path, std::uint64_t& size, int& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    // A failed fstat reads as an empty file.
    size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return fd;
}

bool close_output_file(int fd, int& error) {
    if (fd < 0)
        return true;
    // A close interrupted by a signal (EINTR) is not counted as a failure.
    if (::close(fd) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace diagpipe
