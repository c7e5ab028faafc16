// The build's bytes to standard output and the log file, whole and at once.

#include "run/log_relay.h"

#include "dump/echo.h"
#include "platform/host_io.h"
#include "platform/output_files.h"

#include <cerrno>

namespace diagpipe::run {

namespace {

// Writes all of bytes; the system's error number when a write fails.
int write_whole(int fd, std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        io_result wr = write_some(fd, p, left);
        if (wr.status == io_status::failed)
            return wr.error != 0 ? wr.error : EIO;
        if (wr.count == 0)
            return EIO; // a write that takes nothing would never end
        p += wr.count;
        left -= wr.count;
    }
    return 0;
}

} // namespace

log_relay::~log_relay() {
    std::vector<std::string> ignored;
    close(ignored);
}

bool log_relay::open(const std::string& path, std::string& error) {
    path_ = path;
    if (path.empty())
        return true;
    int err = 0;
    log_fd_ = open_output_file(path, err);
    if (log_fd_ < 0) {
        error = dump::echoed(path) + ": " + error_text(err);
        path_.clear();
        return false;
    }
    return true;
}

void log_relay::pass(std::string_view bytes) {
    if (!bytes.empty())
        ends_line_ = bytes.back() == '\n';
    if (output_error_ == 0)
        output_error_ = write_whole(standard_output, bytes);
    if (log_fd_ >= 0 && log_error_ == 0)
        log_error_ = write_whole(log_fd_, bytes);
}

void log_relay::close(std::vector<std::string>& failures) {
    if (log_fd_ >= 0) {
        int err = 0;
        if (!close_output_file(log_fd_, err) && log_error_ == 0)
            log_error_ = err;
        log_fd_ = -1;
    }
    if (log_error_ != 0)
        failures.push_back(dump::echoed(path_) + ": " + error_text(log_error_));
    if (output_error_ != 0)
        failures.push_back("standard output: " + error_text(output_error_));
    log_error_ = output_error_ = 0;
}

} // namespace diagpipe::run
