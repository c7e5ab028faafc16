// The platform layer for POSIX systems: the standard streams as file
// descriptors 0 and 1.
#pragma once

#include "platform/platform.h"

namespace diagpipe {

class posix_platform final : public platform {
  public:
    void set_output_binary() override;
    std::size_t free_memory(std::size_t cap) override;
    io_result read_input(unsigned char* buf, std::size_t n) override;
    bool input_ready() override;
    bool seek_input(std::uint64_t offset) override;
    bool seek_output_end() override;
    io_result write_output(const unsigned char* buf, std::size_t n) override;
    const char* environment(const char* name) override;
    void write_error(const char* text) override;
};

} // namespace diagpipe
