// The build runner: the build's output relayed to the filter through a
// bounded buffer, the filter's stream read back, all without blocking.

#include "run/build_runner.h"

#include <algorithm>

namespace diagpipe {

namespace {

// How often a child whose pipes have closed is looked at until it ends.
constexpr int exit_poll_ms = 20;

// The most that one read takes from either pipe.
constexpr std::size_t block_size = std::size_t{64} << 10;

} // namespace

// Kills the build's group and the filter when the runner goes.
build_runner::~build_runner() {
    cancel();
}

// Clears each run's state so start can follow an earlier run. The item indices go back to -1 so
// that step ignores any old items.
void build_runner::reset() {
    utf16_ = utf16_input{};
    converted_.clear();
    pending_.clear();
    pending_head_ = 0;
    dropping_ = drop_noted_ = false;
    build_exited_ = stream_done_ = filter_exited_ = false;
    build_how_ = exit_info{};
    stream_.clear();
    build_item_ = input_item_ = stream_item_ = -1;
}

// cancel ends any children still running first. The filter starts before the build so the build's
// output has a reader, and a failed build start ends the filter again. block_ is sized here
// because release_memory frees it whenever the runner is not running.
bool build_runner::start(run_options options, std::string& error) {
    cancel();
    reset();
    options_ = std::move(options);
    if (!spawn_filter(options_.filter, filter_, error))
        return false;
    if (!spawn_build(options_.build, options_.dir, build_, error)) {
        end_filter(filter_);
        return false;
    }
    block_.resize(block_size);
    running_ = true;
    return true;
}

// The indices are set again each call, so step only acts on items from the latest wants.
void build_runner::wants(std::vector<wait_item>& items, int& timeout_ms) {
    build_item_ = input_item_ = stream_item_ = -1;
    if (!running_)
        return;
    auto add = [&items](int fd, bool write) {
        items.push_back(wait_item{fd, write, false});
        return static_cast<long>(items.size() - 1);
    };
    // While the filter's copy is at its limit, the build waits (its pipe
    // fills); once the filter takes no more, its output is only drained.
    if (build_.output_fd >= 0 && (dropping_ || pending_size() < options_.buffer_limit))
        build_item_ = add(build_.output_fd, false);
    if (filter_.input_fd >= 0 && pending_size() > 0)
        input_item_ = add(filter_.input_fd, true);
    if (filter_.output_fd >= 0)
        stream_item_ = add(filter_.output_fd, false);
    // Once a pipe has closed, no descriptor tells when its process ends, so the wait is capped to
    // poll for it. A limit of -1 or 100 becomes 20, and 5 stays 5.
    bool waits_for_exit =
        (build_.output_fd < 0 && !build_exited_) || (filter_.output_fd < 0 && !filter_exited_);
    if (waits_for_exit)
        timeout_ms = timeout_ms < 0 ? exit_poll_ms : std::min(timeout_ms, exit_poll_ms);
    // All has ended: the caller is to hear of it without waiting.
    if (build_exited_ && filter_exited_ && build_.output_fd < 0 && filter_.output_fd < 0)
        timeout_ms = 0;
}

// The filter's stream is read first and the build second. Bytes relayed in this step are then
// written in the same step. Exits are only looked for once a process's pipe has closed.
void build_runner::step(const std::vector<wait_item>& items) {
    if (!running_)
        return;
    // Rejects -1 and any index past the caller's items.
    auto ready = [&items](long at) {
        return at >= 0 && static_cast<std::size_t>(at) < items.size() &&
               items[static_cast<std::size_t>(at)].ready;
    };
    if (ready(stream_item_))
        read_filter();
    if (ready(build_item_))
        read_build();
    flush_to_filter();
    if (build_.output_fd < 0 && !build_exited_)
        build_exited_ = build_exited(build_, build_how_);
    exit_info filter_how;
    if (filter_.output_fd < 0 && !filter_exited_ && filter_exited(filter_, filter_how)) {
        filter_exited_ = true;
        if (filter_how.signal != 0)
            notes_.push_back("the filter was killed by signal " +
                             std::to_string(filter_how.signal));
        else if (filter_how.status != 0)
            notes_.push_back("the filter ended with status " + std::to_string(filter_how.status));
    }
    // A second step without a new wants call reads nothing.
    build_item_ = input_item_ = stream_item_ = -1;
}

// Data is appended to stream_ and an interrupted read is tried again next step. An end or a
// failure closes the pipe.
void build_runner::read_filter() {
    io_result rd = read_ready(filter_.output_fd, block_.data(), block_.size());
    if (rd.status == io_status::ok && rd.count > 0) {
        stream_.append(reinterpret_cast<const char*>(block_.data()), rd.count);
        return;
    }
    if (rd.status == io_status::interrupted)
        return;
    close_pipe(filter_.output_fd);
    filter_.output_fd = -1;
    stream_done_ = true;
    // The filter has said all it will: what it has not read goes nowhere.
    stop_filter_input();
}

void build_runner::read_build() {
    std::size_t n = block_.size();
    if (!dropping_)
        n = std::min(n, options_.buffer_limit - std::min(options_.buffer_limit, pending_size()));
    if (n == 0)
        return;
    io_result rd = read_ready(build_.output_fd, block_.data(), n);
    if (rd.status == io_status::interrupted)
        return;
    if (rd.status == io_status::ok && rd.count > 0) {
        std::string_view bytes(reinterpret_cast<const char*>(block_.data()), rd.count);
        // raw_output gets the bytes as read, even while the filter's copy is dropped.
        if (options_.raw_output)
            options_.raw_output(bytes);
        relay(bytes, false);
        return;
    }
    // Its end, or a pipe that cannot be read: either way nothing more comes.
    close_pipe(build_.output_fd);
    build_.output_fd = -1;
    // The empty, final relay lets the UTF-16 decoder and the transform append what they held.
    relay({}, true);
}

void build_runner::relay(std::string_view bytes, bool at_end) {
    // While dropping, the bytes are discarded and the note is added only at the first non-empty
    // piece.
    if (dropping_) {
        if (!bytes.empty() && !drop_noted_) {
            drop_noted_ = true;
            notes_.push_back("the filter took no more of the build's output (as it does at a "
                             "NUL or a Ctrl-Z); the rest was read to its end unfiltered");
        }
        return;
    }
    converted_.clear();
    if (at_end)
        utf16_.finish(converted_);
    else
        utf16_.feed(bytes, converted_);
    std::string note = utf16_.take_note();
    if (!note.empty())
        notes_.push_back(std::move(note));
    // Compacts only when the consumed head is at least half the buffer, so the erase moves no more
    // bytes than it removes. For a size of 100 and a head of 60, 40 bytes move.
    if (pending_head_ > 0 && pending_head_ >= pending_.size() / 2) {
        pending_.erase(0, pending_head_);
        pending_head_ = 0;
    }
    if (options_.filter_transform) {
        // finish runs only at the end, after the last feed.
        options_.filter_transform->feed(converted_, pending_);
        if (at_end)
            options_.filter_transform->finish(pending_);
    } else {
        pending_ += converted_;
    }
}

void build_runner::flush_to_filter() {
    // Writes until everything is sent or the pipe takes nothing more (count 0). The rest waits for
    // the next step.
    while (filter_.input_fd >= 0 && pending_size() > 0) {
        io_result wr =
            write_nowait(filter_.input_fd,
                         reinterpret_cast<const unsigned char*>(pending_.data()) + pending_head_,
                         pending_size());
        if (wr.status != io_status::ok) {
            // The filter has ended its input (at a NUL, say) and gone.
            stop_filter_input();
            return;
        }
        if (wr.count == 0)
            return;
        pending_head_ += wr.count;
    }
    // An emptied buffer starts again at its front.
    if (pending_size() == 0) {
        pending_.clear();
        pending_head_ = 0;
    }
    // All of the build's output has gone to the filter: its input ends.
    if (build_.output_fd < 0 && filter_.input_fd >= 0 && pending_size() == 0) {
        // Closing the pipe is how the filter sees the end of its input.
        close_pipe(filter_.input_fd);
        filter_.input_fd = -1;
    }
}

void build_runner::stop_filter_input() {
    // Setting dropping_ lets wants keep reading the build whatever the limit. Swapping with an
    // empty string frees pending_'s memory.
    dropping_ = true;
    std::string().swap(pending_);
    pending_head_ = 0;
    if (filter_.input_fd >= 0)
        close_pipe(filter_.input_fd);
    filter_.input_fd = -1;
}

// out's old contents are discarded, and stream_ is left empty.
void build_runner::take_stream(std::string& out) {
    out.clear();
    out.swap(stream_);
}

// Needs the stream taken as well, so the caller has seen all of it. cancel then sets running_ to
// false, so later calls return false and this succeeds once.
bool build_runner::ended(exit_info& how) {
    if (!running_ || !build_exited_ || !filter_exited_ || build_.output_fd >= 0 ||
        filter_.output_fd >= 0 || !stream_.empty())
        return false;
    how = build_how_;
    cancel();
    return true;
}

void build_runner::cancel() {
    end_build_group(build_);
    end_filter(filter_);
    running_ = false;
    // Runs after running_ is false, so block_, the transform and the callback are released too.
    release_memory();
}

std::vector<std::string> build_runner::take_notes() {
    std::vector<std::string> out;
    out.swap(notes_);
    return out;
}

void build_runner::release_memory() {
    // Unsent bytes and an untaken stream are kept. Only empty buffers give back their memory.
    if (pending_size() == 0) {
        std::string().swap(pending_);
        pending_head_ = 0;
    }
    if (stream_.empty())
        std::string().swap(stream_);
    std::string().swap(converted_);
    if (!running_) {
        std::vector<unsigned char>().swap(block_);
        options_.filter_transform.reset();
        options_.raw_output = nullptr;
    }
}

} // namespace diagpipe
