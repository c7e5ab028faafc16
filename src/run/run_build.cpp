// The run: the build and the filter through the build runner, waited on in
// one loop; then the reports, the annotations, the summary and the status.

#include "run/run_build.h"

#include "dump/echo.h"
#include "platform/file_tree.h"
#include "platform/host_io.h"
#include "platform/output_files.h"
#include "run/build_runner.h"
#include "run/exit_status.h"
#include "run/log_relay.h"
#include "run/report_set.h"
#include "run/sgr_strip.h"

#include <cstdio>

namespace diagpipe::run {

namespace {

void say(const std::string& line) {
    (void)std::fprintf(stderr, "diagpipe-run: %s\n", line.c_str());
}

class standard_output_sink final : public dump::output_sink {
  public:
    io_result write_output(const unsigned char* buf, std::size_t n) override {
        return write_some(standard_output, buf, n);
    }
};

bool github_wanted(const run_settings& s) {
    if (s.github >= 0)
        return s.github == 1;
    bool set = false;
    return environment("GITHUB_ACTIONS", set) == "true";
}

// Appends the summary to the file GITHUB_STEP_SUMMARY names, within what
// the step has left of GitHub's limit; false with a reason in error.
bool append_summary(const report_set& reports, const run_outcome& outcome, std::string& error) {
    bool set = false;
    std::string path = environment("GITHUB_STEP_SUMMARY", set);
    if (path.empty())
        return true;
    std::uint64_t size = 0;
    int err = 0;
    int fd = open_append_file(path, size, err);
    if (fd < 0) {
        error = "GITHUB_STEP_SUMMARY " + dump::echoed(path) + ": " + error_text(err);
        return false;
    }
    std::size_t room = step_summary::github_limit;
    // What the build wrote there itself counts against the same limit.
    room = size >= room ? 0 : room - static_cast<std::size_t>(size);
    // A separating line for a summary that does not end one.
    std::string md = reports.summary()->render(reports.encoding(), reports.counts(), outcome,
                                               room > 1 ? room - 1 : 0);
    if (md.empty()) {
        (void)close_output_file(fd, err);
        error = "GITHUB_STEP_SUMMARY " + dump::echoed(path) +
                ": no room left in GitHub's limit for the summary";
        return false;
    }
    // A blank line parts it from what the step wrote before.
    if (size > 0) {
        std::string parted(1, '\n');
        parted += md;
        md.swap(parted);
    }
    io_result wr{0, io_status::ok, 0};
    std::size_t done = 0;
    while (done < md.size()) {
        wr = write_some(fd, reinterpret_cast<const unsigned char*>(md.data()) + done,
                        md.size() - done);
        if (wr.status != io_status::ok || wr.count == 0)
            break;
        done += wr.count;
    }
    bool closed = close_output_file(fd, err);
    if (done < md.size() || !closed) {
        if (done < md.size())
            err = wr.error != 0 ? wr.error : EIO;
        error = "GITHUB_STEP_SUMMARY " + dump::echoed(path) + ": " + error_text(err);
        return false;
    }
    return true;
}

} // namespace

int run_build(const run_settings& settings) {
    bool github = github_wanted(settings);
    std::vector<std::string> failures; // outputs that could not be written
    report_set reports;
    std::string error;
    if (!reports.open(settings, github, error, failures)) {
        say(error);
        return exit_failure;
    }
    log_relay log;
    if (!log.open(settings.log_path, error))
        failures.push_back(error);

    pass_ending_signals_to_builds();
    run_options options;
    options.build = settings.command;
    options.filter = settings.filter;
    options.raw_output = [&log](std::string_view bytes) { log.pass(bytes); };
    options.filter_transform = std::make_unique<sgr_strip>();
    build_runner runner;
    if (!runner.start(std::move(options), error)) {
        say(error);
        // The filter is started first; a filter that cannot run is this
        // program's failure, not the command's.
        bool filter =
            !settings.filter.empty() && error.starts_with("cannot run " + settings.filter[0] + ":");
        return filter ? exit_failure : exit_cannot_run;
    }

    std::vector<wait_item> items;
    std::string piece;
    exit_info how;
    for (;;) {
        items.clear();
        int timeout = -1;
        runner.wants(items, timeout);
        if (!wait_for(items, timeout)) {
            say("cannot wait for the build: " + error_text(errno));
            runner.cancel();
            how = exit_info{exit_failure, 0};
            break;
        }
        runner.step(items);
        for (const std::string& note : runner.take_notes())
            say(note);
        runner.take_stream(piece);
        reports.feed(piece);
        if (runner.ended(how))
            break;
    }

    int cut_by = ending_signal_received();
    std::string cut;
    if (cut_by != 0)
        cut = "the run was cut short by signal " + std::to_string(cut_by) +
              ", passed on to the build; the reports hold what arrived before its end";
    reports.finish(cut.empty() ? nullptr : &cut);
    if (!cut.empty())
        say(cut);
    // A filter that breaks its stream leaves reports that miss messages.
    bool broken = !reports.defect().empty();
    if (broken)
        say(reports.defect());
    reports.commit(failures);
    log.close(failures);

    if (github) {
        std::string names = reports.report_names();
        standard_output_sink sink;
        dump::output out(sink);
        // A workflow command is read only at a line's start.
        if (!log.ends_line())
            out.put("\n");
        reports.github_annotations()->write(out, reports.encoding(), settings.plain,
                                            names.empty() ? "the build's log above" : names);
        if (!out.flush())
            failures.push_back("standard output: " + error_text(out.error()));
        run_outcome outcome{how.status, how.signal, cut_by, names};
        if (!append_summary(reports, outcome, error))
            failures.push_back(error);
    }
    if (settings.summary)
        say(dump::summary_line(reports.counts()));
    // Under a baseline, what is new is what the gate and the reader want
    // to know first.
    if (reports.counts().compared)
        say(dump::baseline_line(reports.counts().baseline));
    for (const std::string& f : failures)
        say("cannot write " + f);
    return final_status(how, broken || !failures.empty(),
                        gate_reached(settings.fail_on, reports.counts()));
}

} // namespace diagpipe::run
