// diagpipe-dump's work: read, decode and show a stream as it arrives.

#include "dump/dump.h"

#include "diagpipe/reader.h"
#include "dump/baseline_read.h"
#include "dump/fingerprint.h"
#include "platform/host_io.h"

#include <memory>
#include <new>
#include <unordered_set>

namespace diagpipe::dump {

namespace {

struct reader_deleter {
    void operator()(diagpipe_reader* r) const { diagpipe_reader_free(r); }
};

// The reader's version is the project's (the build checks it).
std::string tool_version() {
    return std::to_string(DIAGPIPE_READER_VERSION_MAJOR) + "." +
           std::to_string(DIAGPIPE_READER_VERSION_MINOR) + "." +
           std::to_string(DIAGPIPE_READER_VERSION_PATCH);
}

// Counts messages by severity, and the distinct files they name, by a hash
// of each name in a bounded set.
class counter {
  public:
    // Files are counted only for the summary: the hash per file is no
    // work to do for nothing.
    counter(message_counts& counts, bool count_files, plain_level plain)
        : counts_(counts), count_files_(count_files), plain_(plain) {}
    void add(std::string_view file, std::string_view text) {
        count_level(result_level(text, plain_), counts_.errors, counts_.warnings, counts_.others);
        if (!count_files_ || (have_last_ && file == last_file_))
            return;
        have_last_ = true;
        last_file_.assign(file);
        if (files_.size() >= max_files) {
            counts_.files_capped = counts_.files_capped || files_.count(word_hash(file)) == 0;
            return;
        }
        if (files_.insert(word_hash(file)).second)
            ++counts_.files;
    }

  private:
    static constexpr std::size_t max_files = 16384;
    message_counts& counts_;
    bool count_files_;
    plain_level plain_;
    std::unordered_set<std::uint64_t> files_;
    std::string last_file_;
    bool have_last_ = false;
};

// The source root as a file: URI with a '/' at its end.
std::string root_uri(const std::string& root) {
    if (root.empty())
        return {};
    std::string uri;
    append_artifact_uri(uri, root);
    if (uri.back() != '/')
        uri += '/';
    return uri;
}

std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The cap on results that the form takes: SARIF's default is GitHub's
// limit; GitLab and JUnit have none unless asked; the other forms none.
unsigned long long result_cap(const dump_options& options) {
    if (!takes_max_results(options.format))
        return 0;
    if (options.max_results != 0)
        return options.max_results;
    return options.format == output_format::sarif ? sarif_max_results : 0;
}

// Counts a message that the cap leaves out, by its severity.
void leave_out(message_counts& c, std::string_view text, plain_level plain) {
    count_level(result_level(text, plain), c.left_out_errors, c.left_out_warnings,
                c.left_out_others);
}

// The run's SARIF log as the next baseline: every message and every absent
// one, whatever the form shows, up to GitHub's cap, so that it can be
// uploaded as it is.
class baseline_writer {
  public:
    baseline_writer(output_sink& sink, const to_utf8& encoding, const form_options& options)
        : out_(sink), form_(make_formatter(output_format::sarif, encoding, options)),
          plain_(options.plain) {
        left_.max_results = sarif_max_results;
        form_->begin(out_);
    }

    void message(const message_view& m) {
        if (shown_ == sarif_max_results) {
            leave_out(left_, m.text, plain_);
            return;
        }
        form_->message(out_, m);
        ++shown_;
    }

    void absent(const absent_view& a) {
        if (shown_ == sarif_max_results) {
            ++left_.left_out_others;
            return;
        }
        form_->absent(out_, a);
        ++shown_;
    }

    // Ends the log; false with the system's error number when a write failed.
    bool finish(const std::string* failure, const std::string& line, int& error) {
        if (!line.empty())
            form_->baseline_summary(out_, line);
        std::string notice = left_out_line(left_);
        form_->finish(out_, failure, notice.empty() ? nullptr : &notice);
        if (out_.flush())
            return true;
        error = out_.error();
        return false;
    }

  private:
    output out_;
    std::unique_ptr<formatter> form_;
    plain_level plain_;
    unsigned long long shown_ = 0;
    message_counts left_; // its left_out_* and max_results only
};

// Each baseline result the run did not match, to the form that shows it,
// within the cap on results, and to the next baseline.
void show_absent(baseline_match& match, const dump_options& options, formatter& form, output& out,
                 message_counts& seen, unsigned long long& shown, baseline_writer* next) {
    bool shows =
        !options.check_only && form_shows(options.format, options.show, baseline_state::absent);
    const baseline& base = match.base();
    match.each_absent([&](const baseline_result& r) {
        std::string fingerprint = fingerprint_text(r.fingerprint);
        absent_view a{base.uri(r), r.under_root, r.line, r.column, base.text(r), fingerprint};
        if (next != nullptr)
            next->absent(a);
        if (!shows)
            return;
        if (seen.max_results != 0 && shown == seen.max_results) {
            ++seen.left_out_others;
            return;
        }
        form.absent(out, a);
        ++shown;
    });
}

} // namespace

bool gate_fails(fail_level level, const message_counts& c) {
    const baseline_counts& b = c.baseline;
    switch (level) {
    case fail_level::error:
        return c.errors != 0;
    case fail_level::warning:
        return c.errors != 0 || c.warnings != 0;
    case fail_level::new_error:
        return b.new_errors != 0;
    case fail_level::new_warning:
        return b.new_errors != 0 || b.new_warnings != 0;
    case fail_level::never:
        break;
    }
    return false;
}

std::string left_out_line(const message_counts& c) {
    unsigned long long n = c.left_out_errors + c.left_out_warnings + c.left_out_others;
    if (n == 0)
        return {};
    return counted(n, "result", "results") + " left out past --max-results " +
           std::to_string(c.max_results) + " (" + counted(c.left_out_errors, "error", "errors") +
           ", " + counted(c.left_out_warnings, "warning", "warnings") + ", " +
           counted(c.left_out_others, "other message", "other messages") + ")";
}

std::string summary_line(const message_counts& c) {
    return counted(c.errors, "error", "errors") + ", " +
           counted(c.warnings, "warning", "warnings") + ", " +
           counted(c.others, "other message", "other messages") + " in " +
           (c.files_capped ? "more than " : "") + counted(c.files, "file", "files");
}

int run_dump(const dump_options& options, dump_streams& io, std::string& err, file_tree* tree,
             message_counts* counts) {
    std::string error;
    auto encoding = to_utf8::open(options.encoding, error);
    if (!encoding) {
        err = error;
        return exit_usage;
    }
    std::unique_ptr<file_tree> system_tree;
    if (tree == nullptr && !options.paths.source_root.empty()) {
        system_tree = system_file_tree();
        tree = system_tree.get();
    }
    name_resolver names(options.paths, tree);
    if (!names.open(error)) {
        err = error;
        return exit_usage;
    }
    std::unique_ptr<diagpipe_reader, reader_deleter> reader(diagpipe_reader_new());
    if (!reader) {
        err = "out of memory";
        return exit_usage;
    }
    // The baseline is read whole before anything is written, so that a
    // bad one leaves no output behind.
    std::unique_ptr<baseline_match> match;
    if (!options.baseline.empty()) {
        baseline base;
        if (!read_baseline_file(options.baseline, base, error)) {
            err = error;
            return exit_usage;
        }
        match = std::make_unique<baseline_match>(std::move(base));
    }
    form_options form_opts{tool_version(), root_uri(names.root()), options.color, options.plain,
                           options.baseline};
    auto form = make_formatter(options.format, *encoding, form_opts);
    output out(io);
    std::unique_ptr<baseline_writer> next;
    if (output_sink* sink = io.next_baseline())
        next = std::make_unique<baseline_writer>(*sink, *encoding, form_opts);
    std::unique_ptr<unsigned char[]> block(new unsigned char[input_block_size]);
    message_counts seen;
    seen.max_results = result_cap(options);
    unsigned long long shown = 0;
    counter count(seen, options.summary, options.plain);

    if (!options.check_only)
        form->begin(out);
    int status = DIAGPIPE_NEED_MORE;
    while (status == DIAGPIPE_NEED_MORE) {
        io_result rd = io.read_input(block.get(), input_block_size);
        if (rd.status == io_status::interrupted)
            continue;
        if (rd.status == io_status::failed) {
            // The output so far is finished as a failed run, so that a SARIF
            // log stays whole.
            err = options.input_name + ": " + error_text(rd.error);
            std::string notice = left_out_line(seen);
            if (!options.check_only)
                form->finish(out, &err, notice.empty() ? nullptr : &notice);
            (void)out.flush();
            if (next) {
                int ignored = 0;
                (void)next->finish(&err, {}, ignored);
            }
            if (counts != nullptr)
                *counts = seen;
            return exit_usage;
        }
        seen.read_input = true;
        if (rd.count == 0)
            (void)diagpipe_reader_finish(reader.get());
        else
            (void)diagpipe_reader_feed(reader.get(), block.get(), rd.count);

        diagpipe_record r;
        while ((status = diagpipe_reader_next(reader.get(), &r)) == DIAGPIPE_RECORD) {
            if (r.kind != DIAGPIPE_MESSAGE_RECORD)
                continue;
            message_view m{{r.file, r.file_length}, false,        r.line, r.column,
                           {r.text, r.length},      r.file_length};
            if (names.active() && !m.file.empty()) {
                m.file = names.resolve(m.file);
                m.file_under_root = names.last_under_root();
            }
            count.add(m.file, m.text);
            if (match)
                match->classify(m, result_level(m.text, options.plain));
            if (next)
                next->message(m);
            if (!form_shows(options.format, options.show, m.state))
                continue;
            if (seen.max_results != 0 && shown == seen.max_results)
                leave_out(seen, m.text, options.plain);
            else if (!options.check_only) {
                form->message(out, m);
                ++shown;
            }
        }
        // A host watching a build sees each block's messages at once.
        if (status == DIAGPIPE_NEED_MORE && !out.flush())
            break;
    }
    if (counts != nullptr)
        *counts = seen;

    const diagpipe_defect* defect = diagpipe_reader_defect(reader.get());
    if (defect != nullptr)
        err = "bad stream: offset " + std::to_string(defect->offset) + ": " + defect->what;
    // What the baseline had and the run has not is known only now; after
    // a defect, the rest of the run is unknown, and nothing is called fixed.
    if (match && defect == nullptr && status != DIAGPIPE_NEED_MORE) {
        show_absent(*match, options, *form, out, seen, shown, next.get());
        seen.compared = true;
        seen.baseline = match->counts();
        if (!options.check_only)
            form->baseline_summary(out, baseline_line(seen.baseline));
        if (counts != nullptr)
            *counts = seen;
    }
    std::string notice = left_out_line(seen);
    if (!options.check_only && status != DIAGPIPE_NEED_MORE)
        form->finish(out, defect != nullptr ? &err : nullptr, notice.empty() ? nullptr : &notice);
    if (next && status != DIAGPIPE_NEED_MORE) {
        int error_number = 0;
        std::string line = seen.compared ? baseline_line(seen.baseline) : std::string();
        if (!next->finish(defect != nullptr ? &err : nullptr, line, error_number)) {
            err = "the next baseline: " + error_text(error_number);
            (void)out.flush();
            return exit_usage;
        }
    }
    if (!out.flush()) {
        err = "standard output: " + error_text(out.error());
        return exit_usage;
    }
    if (defect != nullptr)
        return exit_bad_stream;
    // The gate closes only once the whole output is written.
    return gate_fails(options.fail_on, seen) ? exit_gate : exit_sound;
}

} // namespace diagpipe::dump
