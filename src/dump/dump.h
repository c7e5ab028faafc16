// diagpipe-dump's work, apart from its command line and files: decode a
// stream, show its messages, report its first defect.
#pragma once

#include "dump/formats.h"

#include <span>
#include <string>

namespace diagpipe::dump {

inline constexpr int exit_sound = 0;
inline constexpr int exit_usage = 1;      // bad option, unreadable file, failed write
inline constexpr int exit_bad_stream = 2; // the stream breaks its layout

struct dump_options {
    output_format format = output_format::text;
    std::string encoding = "utf-8";
    bool check_only = false;
};

// Appends the output for the stream to out and a one-line message to err
// (without the program's name) when something is wrong; returns the exit
// status.  The messages read before a defect are shown first.
int run_dump(const dump_options& options, std::span<const unsigned char> stream, std::string& out,
             std::string& err);

} // namespace diagpipe::dump
