// diagpipe-dump's blocked output.

#include "dump/output.h"

#include <algorithm>
#include <cstring>

namespace diagpipe::dump {

output::output(output_sink& sink) : sink_(sink), buf_(new char[block_size]) {}

void output::put_across(std::string_view s) {
    while (!s.empty()) {
        if (used_ == block_size)
            (void)flush();
        std::size_t n = std::min(s.size(), block_size - used_);
        s.copy(buf_.get() + used_, n);
        used_ += n;
        s.remove_prefix(n);
    }
}

namespace {

// The hundred pairs of digits, "00" to "99".
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

} // namespace

void output::put_long_number(unsigned long n) {
    // Line numbers are mostly two to four digits: written in place, two
    // at a time, with no buffer of their own.
    char* to = n < 10000 ? room(4) : nullptr;
    if (to == nullptr) {
        put_any_number(n);
        return;
    }
    unsigned long high = n / 100;
    unsigned long low = n % 100;
    if (n < 100) {
        std::memcpy(to, digit_pairs + 2 * n, 2);
        used_ += 2;
    } else if (n < 1000) {
        to[0] = static_cast<char>('0' + high);
        std::memcpy(to + 1, digit_pairs + 2 * low, 2);
        used_ += 3;
    } else {
        std::memcpy(to, digit_pairs + 2 * high, 2);
        std::memcpy(to + 2, digit_pairs + 2 * low, 2);
        used_ += 4;
    }
}

void output::put_any_number(unsigned long n) {
    // Two digits a step, made from the right.
    char digits[24];
    std::size_t at = sizeof digits;
    while (n >= 100) {
        std::size_t pair = (n % 100) * 2;
        n /= 100;
        digits[--at] = digit_pairs[pair + 1];
        digits[--at] = digit_pairs[pair];
    }
    if (n >= 10) {
        digits[--at] = digit_pairs[n * 2 + 1];
        digits[--at] = digit_pairs[n * 2];
    } else {
        digits[--at] = static_cast<char>('0' + n);
    }
    put({digits + at, sizeof digits - at});
}

bool output::flush() {
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.get());
    std::size_t left = used_;
    used_ = 0;
    while (left > 0 && !failed_) {
        io_result wr = sink_.write_output(p, left);
        if (wr.status == io_status::interrupted)
            continue;
        if (wr.status == io_status::failed || wr.count == 0) {
            failed_ = true;
            error_ = wr.error;
            break;
        }
        p += wr.count;
        left -= wr.count;
    }
    return !failed_;
}

} // namespace diagpipe::dump
