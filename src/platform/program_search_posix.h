// Finding a program as a shell does, along PATH, without ever handing a
// file that the system cannot run to a shell instead.
#pragma once

#include <string>
#include <vector>

namespace diagpipe {

// The names a program is tried under, in order: the name itself when it
// holds a '/', else the name in each folder of PATH (an empty entry is the
// working folder; with PATH unset, /bin and /usr/bin).  Made before a fork.
std::vector<std::string> program_candidates(const std::string& name);

// Runs the first of candidates (a null-ended array) that can be run, with
// argv.  Returns only when none can, with errno saying why: the first
// reason other than "not there" (EACCES, ENOEXEC, ...), else ENOENT.  A
// file the system cannot run is not given to /bin/sh, as execvp would do:
// what was asked to run directly runs directly or not at all.  Only calls
// that are safe after a fork.
void exec_first(char* const* candidates, char* const* argv);

} // namespace diagpipe
