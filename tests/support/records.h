// A readable form of a message stream for test comparisons: one string per
// record, so that a failing case names the record that differs.
#pragma once

#include <string>
#include <vector>

namespace diagpipe::test {

// "file NAME" and "msg LINE:COLUMN TEXT" per record; control bytes and bytes
// from 0x7F up are shown as \xNN.  A defect of the stream appears as a last
// entry "!DEFECT", so it cannot go unnoticed.
std::vector<std::string> records_of(const std::string& stream);

} // namespace diagpipe::test
