// The seam between the filter and the operating system: raw reads, writes and
// seeks of the standard streams, and the free-memory figure.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace diagpipe {

enum class io_status {
    ok,          // count bytes moved; a read of 0 bytes means end of input
    interrupted, // a signal came first; nothing moved, the call may be repeated
    failed,      // a lasting failure
};

struct io_result {
    std::size_t count;
    io_status status;
    int error = 0; // errno of a failure, for messages
};

// One implementation per operating system lives beside this file; tests
// bring their own that works on memory.  Nothing outside src/platform/ calls
// the operating system, so the filter core runs unchanged under a test.
// The result of a read or write call of the C runtime or the system: a
// count, or -1 with the reason in errno.  Call it on the call's result
// directly, before anything else can change errno.
inline io_result io_result_from(long long n) {
    if (n >= 0)
        return {static_cast<std::size_t>(n), io_status::ok};
    int error = errno;
    return {0, error == EINTR ? io_status::interrupted : io_status::failed, error};
}

class platform {
  public:
    virtual ~platform() = default;

    // Standard output must carry the stream's bytes untranslated.
    virtual void set_output_binary() = 0;

    // The largest block one allocation can obtain, capped at cap.
    virtual std::size_t free_memory(std::size_t cap) = 0;

    // One raw read of up to n bytes of standard input; no text-mode handling.
    virtual io_result read_input(unsigned char* buf, std::size_t n) = 0;

    // Whether a read of standard input would deliver at once (bytes or its
    // end) rather than wait.  Used on input that cannot seek, so that the
    // lines received so far go out before the filter waits for more.
    virtual bool input_ready() { return true; }

    // Position standard input at an absolute offset.  Fails on a pipe or a
    // terminal, and callers ignore that: such an input goes on where it stands.
    virtual bool seek_input(std::uint64_t offset) = 0;

    // Position standard output at its end, so that blocks are appended.
    virtual bool seek_output_end() = 0;

    // One raw write of up to n bytes; it may move fewer.
    virtual io_result write_output(const unsigned char* buf, std::size_t n) = 0;

    // The value of an environment variable, or nullptr where it is not set.
    virtual const char* environment(const char* /*name*/) { return nullptr; }

    // Says something on standard error; nothing is done if that fails.
    virtual void write_error(const char* /*text*/) {}

  protected:
    platform() = default;
    platform(const platform&) = default;
    platform& operator=(const platform&) = default;
};

} // namespace diagpipe
