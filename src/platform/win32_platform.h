// The platform layer for Windows, over the C runtime's low-level I/O: the
// standard streams as descriptors 0 and 1, both in binary mode.
#pragma once

#include "platform/platform.h"

namespace diagpipe {

class win32_platform final : public platform {
  public:
    // Puts standard input in binary mode: the runtime's text mode would
    // handle CR LF and Ctrl-Z on its own terms, while the filter does its
    // own text-mode reading over raw bytes, the same on every platform.
    win32_platform();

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
