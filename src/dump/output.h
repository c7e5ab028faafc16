// diagpipe-dump's output: bytes collected in one fixed block and written
// through a sink as it fills, and whenever the caller flushes.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstring>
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

// The hundred pairs of digits, "00" to "99".
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The pair of digits of v, below 100.
inline const char* digit_pair(unsigned v) {
    return digit_pairs + 2 * static_cast<std::size_t>(v);
}

// The largest number put_short_number writes: every line number and column.
inline constexpr unsigned max_short_number = 99999;

// Writes n, at most max_short_number, in decimal at to (room for five
// bytes), two digits at a time; returns the end.
inline char* put_short_number(char* to, unsigned n) {
    if (n < 10) {
        *to = static_cast<char>('0' + n);
        return to + 1;
    }
    if (n < 100) {
        std::memcpy(to, digit_pair(n), 2);
        return to + 2;
    }
    unsigned high = n / 100; // the digits before the last two
    unsigned low = n % 100;
    if (high < 10) {
        *to++ = static_cast<char>('0' + high);
    } else if (high < 100) {
        std::memcpy(to, digit_pair(high), 2);
        to += 2;
    } else {
        *to = static_cast<char>('0' + high / 100);
        std::memcpy(to + 1, digit_pair(high % 100), 2);
        to += 3;
    }
    std::memcpy(to, digit_pair(low), 2);
    return to + 2;
}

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
    void put_number(unsigned long n) {
        // Most numbers written are columns and short line numbers.
        if (n < 10)
            put(static_cast<char>('0' + n));
        else
            put_long_number(n);
    }

    // Room to write n bytes in place: where they go when the block has that
    // much left, else nullptr (the caller then puts them the usual way).
    // What is written there counts once commit is handed its end.
    char* room(std::size_t n) { return n <= block_size - used_ ? buf_.get() + used_ : nullptr; }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

    // Writes what is collected, continuing short writes.  Returns false once
    // a write has failed; nothing more is written after that.
    bool flush();
    int error() const { return error_; }

  private:
    void put_across(std::string_view s);
    void put_long_number(unsigned long n);
    [[gnu::noinline]] void put_any_number(unsigned long n);

    output_sink& sink_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace diagpipe::dump
