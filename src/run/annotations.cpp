// GitHub annotations, errors first, and the notice of those left out.

#include "run/annotations.h"

namespace diagpipe::run {

namespace {

std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void annotations::add(const dump::message_view& m, kind k) {
    auto at = static_cast<std::size_t>(k);
    if (++seen_[at] <= per_kind_)
        kept_[at].emplace_back(m);
}

std::size_t annotations::notes_shown() const {
    std::size_t notes = kept_[2].size();
    bool more = seen_[0] > kept_[0].size() || seen_[1] > kept_[1].size() || seen_[2] > notes;
    return more && notes > 0 && notes == per_kind_ ? notes - 1 : notes;
}

unsigned long long annotations::left_out() const {
    return seen_[0] - kept_[0].size() + seen_[1] - kept_[1].size() + seen_[2] - notes_shown();
}

void annotations::write(dump::output& out, const dump::to_utf8& encoding, dump::plain_level plain,
                        const std::string& where) const {
    dump::form_options options;
    options.plain = plain;
    auto form = dump::make_formatter(dump::output_format::github, encoding, options);
    for (std::size_t k = 0; k < 3; ++k) {
        std::size_t shown = k == 2 ? notes_shown() : kept_[k].size();
        for (std::size_t i = 0; i < shown; ++i)
            form->message(out, kept_[k][i].view());
    }
    unsigned long long more = left_out();
    if (more == 0)
        return;
    std::string text = counted(more, "message is", "messages are") + " not shown as annotations (" +
                       counted(seen_[0] - kept_[0].size(), "error", "errors") + ", " +
                       counted(seen_[1] - kept_[1].size(), "warning", "warnings") + ", " +
                       counted(seen_[2] - notes_shown(), "note", "notes") + "): at most " +
                       std::to_string(per_kind_) + " of each kind are shown; all " +
                       std::to_string(seen_[0] + seen_[1] + seen_[2]) + " are in " + where;
    out.put("::notice title=diagpipe-run::");
    dump::put_workflow_data(out, text);
    out.put('\n');
}

} // namespace diagpipe::run
