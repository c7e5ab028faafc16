// A platform over memory for tests.

#include "support/memory_platform.h"

#include "core/driver.h"

#include <algorithm>
#include <cstring>

namespace diagpipe::test {

// Each real read is preceded by interrupts_before_read interrupted calls. A value of -1 in
// pending_read_interrupts_ means no count is loaded yet. With 2, calls one and two return
// interrupted, call three moves data and resets to -1, so the next read again gets two
// interruptions first.
io_result memory_platform::read_input(unsigned char* buf, std::size_t n) {
    if (pending_read_interrupts_ < 0)
        pending_read_interrupts_ = interrupts_before_read;
    if (pending_read_interrupts_ > 0) {
        --pending_read_interrupts_;
        return {0, io_status::interrupted};
    }
    pending_read_interrupts_ = -1;
    ++read_calls_;
    read_sizes.push_back(n);
    // Only reads past the interruptions count, and a failing read still records its size. With
    // fail_read_call 2, the second real read and every later one fail.
    if (fail_read_call != 0 && read_calls_ >= fail_read_call)
        return {0, io_status::failed};
    // A position at or past the end, as after seeking beyond the input, leaves 0 bytes, so the
    // read returns ok with count 0.
    std::size_t left = input_position < input.size() ? input.size() - input_position : 0;
    std::size_t count = std::min(n, left);
    if (max_read != 0)
        count = std::min(count, max_read);
    std::memcpy(buf, input.data() + input_position, count);
    input_position += count;
    return {count, io_status::ok};
}

bool memory_platform::seek_input(std::uint64_t offset) {
    input_seeks.push_back(offset);
    if (!input_seekable ||
        (fail_seek_call != 0 && input_seeks.size() >= static_cast<std::size_t>(fail_seek_call)))
        return false;
    // The offset is not checked against the input size; reads past the end then give 0 bytes.
    input_position = static_cast<std::size_t>(offset);
    return true;
}

bool memory_platform::seek_output_end() {
    ++output_seeks;
    if (!output_seekable)
        return false;
    output_position = output.size();
    return true;
}

io_result memory_platform::write_output(const unsigned char* buf, std::size_t n) {
    if (pending_write_interrupts_ < 0)
        pending_write_interrupts_ = interrupts_before_write;
    if (pending_write_interrupts_ > 0) {
        --pending_write_interrupts_;
        return {0, io_status::interrupted};
    }
    pending_write_interrupts_ = -1;
    ++write_calls;
    // Failed and stalled writes both raise write_calls, but neither adds to write_sizes or
    // input_at_write.
    if (fail_write_call != 0 && write_calls >= fail_write_call)
        return {0, io_status::failed};
    if (stall_write_call != 0 && write_calls >= stall_write_call)
        return {0, io_status::ok};
    std::size_t count = max_write != 0 ? std::min(n, max_write) : n;
    // A write overwrites from output_position and grows the string only past its end. For example,
    // "abcdef" at position 2 written with "XY" becomes "abXYef".
    if (output.size() < output_position + count)
        output.resize(output_position + count);
    output.replace(output_position, count, reinterpret_cast<const char*>(buf), count);
    output_position += count;
    write_sizes.push_back(count);
    input_at_write.push_back(input_position);
    return {count, io_status::ok};
}

std::string filter_bytes(const std::string& input, std::size_t chunk_size, int* status) {
    memory_platform io(input);
    // This makes free_memory report twice the chunk size, or the cap if that is smaller.
    io.memory_figure = 2 * chunk_size;
    int rc = run_filter(io);
    if (status != nullptr)
        *status = rc;
    return io.output;
}

} // namespace diagpipe::test
