// diagpipe-dump's output: bytes collected in one fixed block and written
// through a sink as it fills, and whenever the caller flushes.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace diagpipe::dump {

class output_sink {
  public:
    virtual ~output_sink() = default;
    // One raw write of up to n bytes; it may move fewer.
    virtual io_result write_output(const unsigned char* buf, std::size_t n) = 0;

  protected:
    output_sink() = default;
    output_sink(const output_sink&) = default;
    output_sink& operator=(const output_sink&) = default;
};

class output {
  public:
    static constexpr std::size_t block_size = 65536;

    explicit output(output_sink& sink);

    void put(std::string_view s) {
        if (s.size() <= block_size - used_) {
            s.copy(buf_.get() + used_, s.size());
            used_ += s.size();
            return;
        }
        put_across(s);
    }
    void put(char c) {
        if (used_ == block_size)
            (void)flush();
        buf_[used_++] = c;
    }
    void put_number(unsigned long n);

    // Writes what is collected, continuing short writes.  Returns false once
    // a write has failed; nothing more is written after that.
    bool flush();
    int error() const { return error_; }

  private:
    void put_across(std::string_view s);

    output_sink& sink_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace diagpipe::dump
