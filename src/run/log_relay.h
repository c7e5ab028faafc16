// The build's log on its way out: every byte to standard output as it
// comes, and to the --log file.  A destination that fails is given up (and
// said at the end); the build goes on, and so does the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diagpipe::run {

class log_relay {
  public:
    log_relay() = default;
    ~log_relay();
    log_relay(const log_relay&) = delete;
    log_relay& operator=(const log_relay&) = delete;

    // Opens the log file (emptied), when path is not empty; false with a
    // one-line reason in error, and the log then goes to standard output
    // alone.
    bool open(const std::string& path, std::string& error);

    // Writes bytes whole to each destination that has not failed.
    void pass(std::string_view bytes);

    // Whether what went out so far ends with a whole line (nothing at all
    // does): what this program writes after the log must start a line.
    bool ends_line() const { return ends_line_; }

    // Closes the log file; a line in failures for each destination that
    // failed on the way.
    void close(std::vector<std::string>& failures);

  private:
    std::string path_;
    int log_fd_ = -1;
    int log_error_ = 0;    // the first failure of the log file
    int output_error_ = 0; // the first failure of standard output
    bool ends_line_ = true;
};

} // namespace diagpipe::run
