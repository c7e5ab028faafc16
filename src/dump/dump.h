// diagpipe-dump's work, apart from its command line and files: read a
// stream block by block, show each message as it arrives, report a defect.
#pragma once

#include "dump/formats.h"
#include "dump/output.h"

#include <cstddef>
#include <string>

namespace diagpipe::dump {

inline constexpr int exit_sound = 0;
inline constexpr int exit_usage = 1;      // bad option, unreadable file, failed write, no memory
inline constexpr int exit_bad_stream = 2; // the stream breaks its layout

struct dump_options {
    output_format format = output_format::text;
    std::string encoding = "utf-8";
    bool check_only = false;
    std::string input_name = "standard input"; // for messages
};

// Where the stream comes from and where the output goes.
class dump_streams : public output_sink {
  public:
    // One raw read of up to n bytes; 0 at the end of the stream.
    virtual io_result read_input(unsigned char* buf, std::size_t n) = 0;
};

// The input is read in blocks of this size; the messages of each block are
// written before the next is read.
inline constexpr std::size_t input_block_size = 65536;

// Returns the exit status, with a one-line message in err (without the
// program's name) when it is not 0.  The messages read before a defect are
// shown first.
int run_dump(const dump_options& options, dump_streams& io, std::string& err);

} // namespace diagpipe::dump
