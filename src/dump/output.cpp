// diagpipe-dump's blocked output.

#include "dump/output.h"

#include <algorithm>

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

void output::put_long_number(unsigned long n) {
    // Two digits a step, from a table of the hundred pairs.
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[24];
    std::size_t at = sizeof digits;
    while (n >= 100) {
        std::size_t pair = (n % 100) * 2;
        n /= 100;
        digits[--at] = pairs[pair + 1];
        digits[--at] = pairs[pair];
    }
    if (n >= 10) {
        digits[--at] = pairs[n * 2 + 1];
        digits[--at] = pairs[n * 2];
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
