// The temporary names a file is written under beside its final one, and the
// loop that takes the first of them that no other file holds.
#pragma once

#include "platform/output_files.h"

#include <string>
#include <string_view>

namespace diagpipe {

// Creates a new file, never one that exists, for writing: the descriptor,
// or -1 with the system's error number (EEXIST when the name is taken).
using exclusive_create = int (*)(const std::string& name, int& error);

// Creates ".BASE.PROCESS-N.tmp" in the folder of path (whose parts end at
// any of separators) with create, trying the next N while the name is
// taken, so that a name someone placed there first (a link, say) is never
// written through; false with the system's error number when it cannot.
bool stage_beside(const std::string& path, std::string_view separators, unsigned long process,
                  exclusive_create create, staged_file& f, int& error);

} // namespace diagpipe
