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

void output::put_number(unsigned long n) {
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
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
