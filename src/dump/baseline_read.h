// Reading a baseline: a SARIF log that diagpipe wrote, taken a block at a
// time, of which only each result's fingerprint and what a report shows
// of it are kept.  Anything else is refused with a one-line reason.
#pragma once

#include "dump/baseline.h"
#include "platform/platform.h"

#include <cstddef>
#include <functional>
#include <string>

namespace diagpipe::dump {

// One raw read of up to n bytes; a count of 0 at the end.
using baseline_source = std::function<io_result(unsigned char* buf, std::size_t n)>;

// The deepest nesting a baseline may have: a log diagpipe writes is eight
// levels deep; other writers add a few for their properties.
inline constexpr std::size_t baseline_max_depth = 64;

// The longest token (a string, a number) or run of white space: diagpipe
// writes none longer than a few kilobytes.
inline constexpr std::size_t baseline_max_token = 1 << 20;

// Reads the log that read gives into into; false with a one-line reason
// (without the file's name) in error.  into.name is left alone.
bool read_baseline(const baseline_source& read, baseline& into, std::string& error);

// Opens, reads and closes the file at path; false with "NAME: reason" in
// error.
bool read_baseline_file(const std::string& path, baseline& into, std::string& error);

} // namespace diagpipe::dump
