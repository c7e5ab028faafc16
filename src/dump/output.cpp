// diagpipe-dump's blocked output.

#include "dump/output.h"

#include <algorithm>
#include <cerrno>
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

void output::put_long_number(unsigned long n) {
    // Line numbers and columns are at most five digits: written in place.
    char* to = n <= max_short_number ? room(5) : nullptr;
    if (to == nullptr) {
        put_any_number(n);
        return;
    }
    commit(put_short_number(to, static_cast<unsigned>(n)));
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
            // A write that takes nothing has failed too, though it names
            // no error: it gets one, not a message of success.
            error_ = wr.status == io_status::failed ? wr.error : EIO;
            break;
        }
        p += wr.count;
        left -= wr.count;
    }
    return !failed_;
}

} // namespace diagpipe::dump
