// One reading of the stream, every report written from it.

#include "run/report_set.h"

#include "dump/baseline_read.h"
#include "dump/echo.h"

namespace diagpipe::run {

namespace {

// The reader's version is the project's, which SARIF names.
std::string tool_version() {
    return std::to_string(DIAGPIPE_READER_VERSION_MAJOR) + "." +
           std::to_string(DIAGPIPE_READER_VERSION_MINOR) + "." +
           std::to_string(DIAGPIPE_READER_VERSION_PATCH);
}

// The source root as a file: URI ending in '/', as SARIF's base.
std::string root_uri(const std::string& root) {
    if (root.empty())
        return {};
    std::string uri = dump::artifact_uri(root);
    if (uri.back() != '/')
        uri += '/';
    return uri;
}

// The cap on results of a form, as the dump takes it: SARIF's default is
// GitHub's limit; the other reports CI takes whole have none by default;
// the other forms never.
unsigned long long result_cap(dump::output_format format, unsigned long long asked) {
    if (!dump::takes_max_results(format))
        return 0;
    if (asked != 0)
        return asked;
    return format == dump::output_format::sarif ? dump::sarif_max_results : 0;
}

} // namespace

struct report_set::report {
    report_file file;
    dump::output_format format = dump::output_format::sarif;
    dump::baseline_show show = dump::baseline_show::by_form;
    bool next_baseline = false; // --write-baseline's
    std::unique_ptr<dump::output> out;
    std::unique_ptr<dump::formatter> form;
    unsigned long long cap = 0;
    unsigned long long shown = 0;
    dump::message_counts left_out; // its left_out_* and max_results only
    bool holds_all = true;         // no message of the run was left out of it
};

report_set::report_set() = default;

report_set::~report_set() {
    if (reader_ != nullptr)
        diagpipe_reader_free(reader_);
}

bool report_set::open(const run_settings& settings, bool github, std::string& error,
                      std::vector<std::string>& failures, file_tree* tree) {
    settings_ = settings;
    // A bad baseline stops the run before the build, and before any
    // report is begun.
    if (!settings.baseline.empty()) {
        dump::baseline base;
        if (!dump::read_baseline_file(settings.baseline, base, error))
            return false;
        match_ = std::make_unique<dump::baseline_match>(std::move(base));
    }
    encoding_ = dump::to_utf8::open(settings.encoding, error);
    if (!encoding_)
        return false;
    if (tree == nullptr && !settings.paths.source_root.empty()) {
        system_tree_ = system_file_tree();
        tree = system_tree_.get();
    }
    names_ = std::make_unique<dump::name_resolver>(settings.paths, tree);
    if (!names_->open(error))
        return false;
    reader_ = diagpipe_reader_new();
    if (reader_ == nullptr) {
        error = "out of memory";
        return false;
    }
    dump::form_options form_opts{tool_version(), root_uri(names_->root()), false, settings.plain,
                                 settings.baseline};
    std::vector<report_request> requests = settings.reports;
    // The next baseline is the run's SARIF log with every result in it.
    if (!settings.write_baseline.empty())
        requests.push_back({dump::output_format::sarif, settings.write_baseline});
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const report_request& r = requests[i];
        auto made = std::make_unique<report>();
        if (!made->file.open(r.path, error)) {
            failures.push_back(error);
            continue;
        }
        made->format = r.format;
        made->next_baseline = i >= settings.reports.size();
        made->show = made->next_baseline ? dump::baseline_show::all : settings.show;
        made->out = std::make_unique<dump::output>(made->file);
        made->form = dump::make_formatter(r.format, *encoding_, form_opts);
        made->cap = result_cap(r.format, settings.max_results);
        made->left_out.max_results = made->cap;
        made->form->begin(*made->out);
        reports_.push_back(std::move(made));
    }
    if (!settings.stream_path.empty()) {
        stream_file_ = std::make_unique<report_file>();
        if (stream_file_->open(settings.stream_path, error)) {
            stream_out_ = std::make_unique<dump::output>(*stream_file_);
        } else {
            failures.push_back(error);
            stream_file_.reset();
        }
    }
    if (github) {
        annotations_ = std::make_unique<annotations>(settings.annotations);
        summary_ = std::make_unique<step_summary>();
    }
    return true;
}

void report_set::feed(std::string_view bytes) {
    if (ended_ || bytes.empty())
        return;
    if (stream_out_)
        stream_out_->put(bytes);
    (void)diagpipe_reader_feed(reader_, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
    take_records();
    // A reader of a report sees nothing before it is renamed into place;
    // the blocks go out as they fill, so memory stays flat.
}

void report_set::take_records() {
    diagpipe_record r;
    int status;
    while ((status = diagpipe_reader_next(reader_, &r)) == DIAGPIPE_RECORD) {
        if (r.kind != DIAGPIPE_MESSAGE_RECORD)
            continue;
        dump::message_view m{{r.file, r.file_length}, false,        r.line, r.column,
                             {r.text, r.length},      r.file_length};
        if (names_->active() && !m.file.empty()) {
            m.file = names_->resolve(m.file);
            m.file_under_root = names_->last_under_root();
        }
        std::string_view level = dump::result_level(m.text, settings_.plain);
        dump::count_level(level, counts_.errors, counts_.warnings, counts_.others);
        if (match_)
            match_->classify(m, level);
        // Messages come in runs of one file: the last one is known.
        if (!have_last_file_ || m.file != last_file_) {
            have_last_file_ = true;
            last_file_.assign(m.file);
            if (files_.size() < max_files)
                files_.insert(last_file_);
            else
                counts_.files_capped = counts_.files_capped || files_.count(last_file_) == 0;
            counts_.files = files_.size();
        }
        kind k = kind_of(level);
        // --baseline-show new holds for the annotations and the summary too.
        bool github_shows = dump::form_shows(dump::output_format::github, settings_.show, m.state);
        if (annotations_ && github_shows)
            annotations_->add(m, k);
        if (summary_ && github_shows)
            summary_->add(m, k);
        for (auto& rep : reports_) {
            if (!dump::form_shows(rep->format, rep->show, m.state)) {
                rep->holds_all = false;
                continue;
            }
            if (rep->cap != 0 && rep->shown == rep->cap) {
                dump::count_level(level, rep->left_out.left_out_errors,
                                  rep->left_out.left_out_warnings, rep->left_out.left_out_others);
                rep->holds_all = false;
                continue;
            }
            rep->form->message(*rep->out, m);
            ++rep->shown;
        }
    }
    if (status == DIAGPIPE_NEED_MORE)
        return;
    ended_ = true;
    if (const diagpipe_defect* d = diagpipe_reader_defect(reader_))
        defect_ =
            "bad stream from the filter: offset " + std::to_string(d->offset) + ": " + d->what;
}

void report_set::finish(const std::string* cut_short) {
    cut_short_ = cut_short != nullptr;
    if (!ended_) {
        (void)diagpipe_reader_finish(reader_);
        take_records();
    }
    const std::string* failure = cut_short;
    if (!defect_.empty())
        failure = &defect_;
    // After a defect, or a run cut short, the rest of the run is unknown:
    // nothing is called fixed.
    if (match_ && defect_.empty() && cut_short == nullptr)
        show_absent();
    if (match_) {
        counts_.compared = true;
        counts_.baseline = match_->counts();
    }
    for (const auto& rep : reports_) {
        std::string notice = dump::left_out_line(rep->left_out);
        rep->form->finish(*rep->out, failure, notice.empty() ? nullptr : &notice);
    }
}

void report_set::show_absent() {
    const dump::baseline& base = match_->base();
    match_->each_absent([&](const dump::baseline_result& r) {
        std::string fingerprint = dump::fingerprint_text(r.fingerprint);
        dump::absent_view a{base.uri(r), r.under_root, r.line, r.column, base.text(r), fingerprint};
        for (auto& rep : reports_) {
            if (!dump::form_shows(rep->format, rep->show, dump::baseline_state::absent))
                continue;
            if (rep->cap != 0 && rep->shown == rep->cap) {
                ++rep->left_out.left_out_others;
                continue;
            }
            rep->form->absent(*rep->out, a);
            ++rep->shown;
        }
    });
    std::string line = dump::baseline_line(match_->counts());
    for (const auto& rep : reports_)
        rep->form->baseline_summary(*rep->out, line);
}

void report_set::commit(std::vector<std::string>& failures) {
    std::string error;
    for (auto& rep : reports_) {
        // A baseline that misses what a broken or cut run did not say
        // would call it fixed, and the next run would call it new.
        if (rep->next_baseline && (cut_short_ || !defect_.empty())) {
            rep->file.discard();
            failures.push_back(dump::echoed(rep->file.path()) +
                               ": the run is incomplete, and a baseline of it would miss what "
                               "it did not report");
            continue;
        }
        if (!rep->file.commit(rep->out.get(), error))
            failures.push_back(error);
    }
    if (stream_file_ && !stream_file_->commit(stream_out_.get(), error))
        failures.push_back(error);
}

std::string report_set::report_names() const {
    // Only a report that holds every message is named as where they all
    // are: not one capped by --max-results or showing only what is new,
    // nor the next baseline, which a run cut short does not write.
    std::vector<const report*> whole;
    for (const auto& rep : reports_) {
        if (rep->holds_all && !rep->next_baseline)
            whole.push_back(rep.get());
    }
    std::string names;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0)
            names += i + 1 == whole.size() ? " and " : ", ";
        names += dump::echoed(whole[i]->file.path());
    }
    return names;
}

} // namespace diagpipe::run
