// Files that diagpipe-run writes: a report built under a temporary name
// beside its final one and renamed into place once whole, so that no reader
// ever sees half of one; a log written as it goes; a file appended to.
#pragma once

#include <cstdint>
#include <string>

namespace diagpipe {

// A file open for writing under a temporary name in the folder of path.
struct staged_file {
    int fd = -1;
    std::string temporary; // where it is written until it is complete
    std::string path;      // where it goes then
};

// Creates a new file beside path, under a name that no other file has, for
// writing; false with the system's error number when it cannot.
bool stage_file(const std::string& path, staged_file& f, int& error);

// Closes the file and renames it over path; false with the system's error
// number when either fails, and the temporary file is removed then.
bool commit_file(staged_file& f, int& error);

// Closes and removes the temporary file; path is left as it was.
void discard_file(staged_file& f);

// Opens path for writing from its start (created, or emptied); -1 with
// the system's error number when it cannot.
int open_output_file(const std::string& path, int& error);

// Opens path for writing at its end (created if missing); -1 with the
// system's error number when it cannot.  size is what it held before.
int open_append_file(const std::string& path, std::uint64_t& size, int& error);

// Closes a file opened above; false with the system's error number when the
// close reports a failed write.
bool close_output_file(int fd, int& error);

} // namespace diagpipe
