// Runs a build with its output relayed to a filter: the build's standard
// output and error come through one pipe to this process, which hands a
// copy (UTF-16 turned into UTF-8, and optionally changed further) to the
// filter and reads the filter's stream back.  The build never suffers from
// the filter: once the filter stops taking input, the build's output is
// still read to its end and dropped.  Driven from the caller's own wait.
#pragma once

#include "platform/process.h"
#include "run/byte_transform.h"
#include "run/utf16_input.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace diagpipe {

struct run_options {
    std::vector<std::string> build; // the command, found on PATH
    std::string dir = ".";          // where it runs
    std::vector<std::string> filter;
    // Sees the build's output as it comes, unchanged; may be empty.
    std::function<void(std::string_view)> raw_output;
    // Changes the filter's copy once it is UTF-8; may be null.
    std::unique_ptr<byte_transform> filter_transform;
    // How much of the filter's copy waits for it at most; while that much
    // waits, the build is not read (which only slows it).
    std::size_t buffer_limit = std::size_t{256} << 10;
};

class build_runner {
  public:
    build_runner() = default;
    ~build_runner();
    build_runner(const build_runner&) = delete;
    build_runner& operator=(const build_runner&) = delete;

    // Starts the filter and then the build.  false with the reason in error
    // ("cannot run NAME: ..." for a program that cannot be run); nothing is
    // left running then.
    bool start(run_options options, std::string& error);

    // From start until ended() has said so or cancel().
    bool running() const { return running_; }

    // Appends the descriptors to wait on to items, and lowers timeout_ms
    // (-1: no limit) to when the runner must look again without any.
    void wants(std::vector<wait_item>& items, int& timeout_ms);

    // Moves what the items that wants() added allow.
    void step(const std::vector<wait_item>& items);

    // Moves the filter's stream that has come so far into out (replacing
    // what out held).
    void take_stream(std::string& out);

    // Whether the filter's stream has ended and all of it was taken.
    bool stream_ended() const { return stream_done_ && stream_.empty(); }

    // Once, when all has ended (the build, its output, the filter, and the
    // stream was taken): how the build ended.  What the build left running
    // is killed then and the runner's buffers given back.
    bool ended(exit_info& how);

    // Kills the build's group and the filter; the runner can start again.
    void cancel();

    // Lines worth a log, each given once: UTF-16 output turned into UTF-8,
    // a filter that stopped reading early or failed.
    std::vector<std::string> take_notes();

    // Gives back the memory of buffers that are empty.
    void release_memory();

  private:
    void relay(std::string_view bytes, bool at_end);
    void read_build();
    void read_filter();
    void flush_to_filter();
    void stop_filter_input();
    std::size_t pending_size() const { return pending_.size() - pending_head_; }
    void reset();

    bool running_ = false;
    run_options options_;
    build_process build_;
    filter_process filter_;
    utf16_input utf16_;
    std::string converted_; // scratch: the filter's copy of one read
    std::string pending_;   // the filter's copy not yet written
    std::size_t pending_head_ = 0;
    bool dropping_ = false; // the filter takes no more input
    bool drop_noted_ = false;
    bool build_exited_ = false;
    exit_info build_how_;
    bool stream_done_ = false;
    bool filter_exited_ = false;
    std::string stream_;
    std::vector<unsigned char> block_;
    std::vector<std::string> notes_;
    // Where wants() put each descriptor in the caller's items; -1: not there.
    long build_item_ = -1, input_item_ = -1, stream_item_ = -1;
};

} // namespace diagpipe
