// Report files staged beside their names, logs and appended files on
// Windows, over the C runtime's low-level I/O with wide names.

#include "platform/output_files.h"
#include "platform/staged_names.h"
#include "platform/wide_text_win32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace diagpipe {

namespace {

int open_wide(const std::string& path, int flags) {
    // _O_BINARY writes bytes untranslated, _O_NOINHERIT keeps the descriptor from child processes,
    // and _S_IWRITE leaves a new file writable.
    return _wopen(widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int create_new(const std::string& name, int& error) {
    // _O_EXCL makes creation fail when the name already exists.
    int fd = open_wide(name, _O_WRONLY | _O_CREAT | _O_EXCL);
    if (fd < 0)
        error = errno;
    return fd;
}

} // namespace

bool stage_file(const std::string& path, staged_file& f, int& error) {
    // Both '\' and '/' separate folders on Windows, so both are passed to stage_beside.
    return stage_beside(path, "\\/", GetCurrentProcessId(), create_new, f, error);
}

bool commit_file(staged_file& f, int& error) {
    bool ok = close_output_file(f.fd, error);
    f.fd = -1;
    // MOVEFILE_REPLACE_EXISTING lets the move replace path, and MOVEFILE_WRITE_THROUGH returns
    // only once the move has reached the disk.
    if (ok && MoveFileExW(widen(f.temporary).c_str(), widen(f.path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        // Only access denied keeps its meaning, as EACCES; every other Windows error becomes EIO.
        error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        ok = false;
    }
    if (!ok)
        (void)_wunlink(widen(f.temporary).c_str());
    // temporary is cleared whether or not the commit succeeded, so a discard_file afterwards
    // removes nothing.
    f.temporary.clear();
    return ok;
}

void discard_file(staged_file& f) {
    if (f.fd >= 0)
        (void)_close(f.fd);
    f.fd = -1;
    if (!f.temporary.empty())
        (void)_wunlink(widen(f.temporary).c_str());
    f.temporary.clear();
}

int open_output_file(const std::string& path, int& error) {
    int fd = open_wide(path, _O_WRONLY | _O_CREAT | _O_TRUNC);
    if (fd < 0)
        error = errno;
    return fd;
}

int open_append_file(const std::string& path, std::uint64_t& size, int& error) {
    int fd = open_wide(path, _O_WRONLY | _O_CREAT | _O_APPEND);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // Seeking to the end gives the size the file held before; -1 on failure reads as 0.
    long long end = _lseeki64(fd, 0, SEEK_END);
    size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    return fd;
}

bool close_output_file(int fd, int& error) {
    if (fd < 0)
        return true;
    if (_close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace diagpipe
