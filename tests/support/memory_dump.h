// diagpipe-dump's work over streams in memory, for tests: input handed over
// in pieces, output collected, reads and writes failing on demand.
#pragma once

#include "dump/dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Code pages come from the system's converters.  A static build run by an
// emulator finds none for its target (the test run says so in
// DIAGPIPE_NO_CODE_PAGES); a test that needs them is skipped there.
#define SKIP_WITHOUT_CODE_PAGES()                                                                  \
    if (std::getenv("DIAGPIPE_NO_CODE_PAGES") != nullptr)                                          \
    GTEST_SKIP() << "no code page converters under this emulator"

namespace diagpipe::dump {

// A stream in memory, handed over piece bytes at a time; output collected,
// with how much input had been read when each write came.
class memory_streams final : public dump_streams {
  public:
    memory_streams(std::string in, std::size_t piece) : in_(std::move(in)), piece_(piece) {}

    io_result read_input(unsigned char* buf, std::size_t n) override {
        ++reads;
        if (fail_read_at != 0 && at_ >= fail_read_at)
            return {0, io_status::failed, EIO};
        if (interrupt_every != 0 && reads % interrupt_every == 0)
            return {0, io_status::interrupted, EINTR};
        std::size_t k = std::min({n, piece_, in_.size() - at_});
        std::memcpy(buf, in_.data() + at_, k);
        at_ += k;
        return {k, io_status::ok};
    }
    io_result write_output(const unsigned char* buf, std::size_t n) override {
        if (fail_writes)
            return {0, io_status::failed, ENOSPC};
        ++writes;
        if (interrupt_every != 0 && writes % interrupt_every == 0)
            return {0, io_status::interrupted, EINTR};
        if (writes_move_nothing)
            return {0, io_status::ok};
        // Short writes, to be continued by the writer.
        std::size_t k = std::max<std::size_t>(1, n / 2);
        out.append(reinterpret_cast<const char*>(buf), k);
        read_at_write.push_back(at_);
        return {k, io_status::ok};
    }

    std::string out;
    std::vector<std::size_t> read_at_write;
    bool fail_writes = false;
    int interrupt_every = 0;          // every so many reads and writes are interrupted; 0: none
    bool writes_move_nothing = false; // writes take no byte, yet report no error
    int writes = 0;
    std::size_t fail_read_at = 0; // reads fail once this many bytes were read; 0: never
    int reads = 0;

    std::size_t read_so_far() const { return at_; }

  private:
    std::string in_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

struct dumped {
    int status;
    std::string out;
    std::string err;
};

inline dumped dump(const std::string& stream, output_format format,
                   const std::string& encoding = "utf-8", bool check_only = false,
                   std::size_t piece = input_block_size) {
    dump_options options;
    options.format = format;
    options.encoding = encoding;
    options.check_only = check_only;
    memory_streams io(stream, piece);
    dumped d;
    d.status = run_dump(options, io, d.err);
    d.out = io.out;
    return d;
}

// Records of a stream made by hand.
inline const std::string stream_signature("ZQ#PIP#OK\0", 10);

inline std::string file_record(const std::string& name) {
    return std::string(1, '\0') + name + std::string(1, '\0');
}

inline std::string message_record(unsigned line, const std::string& text, unsigned column = 1) {
    std::string r(1, '\x01');
    r += static_cast<char>(line & 0xFF);
    r += static_cast<char>(line >> 8);
    r += static_cast<char>(column & 0xFF);
    r += static_cast<char>(column >> 8);
    return r + text + std::string(1, '\0');
}

} // namespace diagpipe::dump
