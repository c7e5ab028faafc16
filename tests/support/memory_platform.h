// A platform over memory for tests: input and output are strings, and reads,
// writes and seeks can be made short, interrupted or failing on demand.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace diagpipe::test {

class memory_platform final : public platform {
  public:
    explicit memory_platform(std::string input_bytes = {}) : input(std::move(input_bytes)) {}

    // Input side.
    std::string input;
    std::size_t input_position = 0; // where standard input stands when handed over
    bool input_seekable = true;
    int fail_seek_call = 0;              // this input seek (1-based) and all later ones fail
    std::size_t max_read = 0;            // largest count one raw read gives; 0: no limit
    int interrupts_before_read = 0;      // EINTRs before each raw read that moves data
    int fail_read_call = 0;              // this raw read (1-based) and all later ones fail
    std::vector<std::size_t> read_sizes; // the count asked by every raw read that ran
    bool pauses = false;                 // a live pipe: nothing more is ready after each read

    // Output side.
    std::string output;              // may hold data before the run
    std::size_t output_position = 0; // where the next write lands
    bool output_seekable = true;
    std::size_t max_write = 0;               // largest count one raw write takes; 0: no limit
    int interrupts_before_write = 0;         // EINTRs before each raw write
    int fail_write_call = 0;                 // this raw write (1-based) and all later ones fail
    int stall_write_call = 0;                // this raw write (1-based) and later ones move 0 bytes
    std::vector<std::size_t> write_sizes;    // bytes each successful raw write moved
    int write_calls = 0;                     // raw writes tried, failures included
    std::vector<std::size_t> input_at_write; // input bytes read when each write came

    std::size_t memory_figure = 64000;
    std::vector<std::uint64_t> input_seeks; // offsets of every input seek
    int output_seeks = 0;

    void set_output_binary() override {}
    std::size_t free_memory(std::size_t cap) override {
        return memory_figure < cap ? memory_figure : cap;
    }
    io_result read_input(unsigned char* buf, std::size_t n) override;
    bool input_ready() override { return !pauses; }
    bool seek_input(std::uint64_t offset) override;
    bool seek_output_end() override;
    io_result write_output(const unsigned char* buf, std::size_t n) override;

  private:
    int read_calls_ = 0;
    int pending_read_interrupts_ = -1;
    int pending_write_interrupts_ = -1;
};

// Runs the filter over a fresh memory platform with the given input and
// chunk size and returns what it wrote.
std::string filter_bytes(const std::string& input, std::size_t chunk_size = 32000,
                         int* status = nullptr);

} // namespace diagpipe::test
