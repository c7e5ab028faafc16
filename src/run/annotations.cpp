// GitHub annotations, errors first, and the notice of those left out.

#include "run/annotations.h"

#include <algorithm>

namespace diagpipe::run {

namespace {

// Picks the singular only for exactly one, so a count of 0 reads "0 errors".
std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// The kind's value picks the slot (error 0, warning 1, note 2). Unchanged messages go to group 1
// and all others to group 0. Every message is counted in seen_, but each group keeps at most
// per_kind_ of a kind.
void annotations::add(const dump::message_view& m, kind k) {
    auto at = static_cast<std::size_t>(k);
    std::size_t group = m.state == dump::baseline_state::unchanged ? 1 : 0;
    ++seen_[at];
    if (kept_[group][at].size() < per_kind_)
        kept_[group][at].emplace_back(m);
}

// Notes are the only kind that can give up a slot.
std::size_t annotations::shown(std::size_t k) const {
    auto limit = [&](std::size_t kind) {
        return std::min<std::size_t>(kept(kind), static_cast<std::size_t>(per_kind_));
    };
    std::size_t n = limit(k);
    if (k != 2)
        return n;
    // For notes, n itself is the limit, so this asks whether any message of any kind is left out.
    bool more = seen_[0] > limit(0) || seen_[1] > limit(1) || seen_[2] > n;
    // With per_kind_ 10, 12 errors seen and 10 notes kept, 9 notes are shown. Those 9 and the
    // notice make 10. The n > 0 test keeps per_kind_ 0 from wrapping below zero.
    return more && n > 0 && n == per_kind_ ? n - 1 : n;
}

// Each term is at least zero, because shown never exceeds kept and kept never exceeds seen.
unsigned long long annotations::left_out() const {
    return seen_[0] - shown(0) + seen_[1] - shown(1) + seen_[2] - shown(2);
}

void annotations::write(dump::output& out, const dump::to_utf8& encoding, dump::plain_level plain,
                        const std::string& where) const {
    dump::form_options options;
    options.plain = plain;
    auto form = dump::make_formatter(dump::output_format::github, encoding, options);
    // room counts how many of each kind may still be written. Group 0 is walked first, so it uses
    // up room before group 1. With room 10, 7 new errors and 6 unchanged ones, all 7 new and 3
    // unchanged are written.
    std::size_t room[3] = {shown(0), shown(1), shown(2)};
    for (const auto& group : kept_) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::size_t n = std::min(room[k], group[k].size());
            for (std::size_t i = 0; i < n; ++i)
                form->message(out, group[k][i].view());
            room[k] -= n;
        }
    }
    unsigned long long more = left_out();
    if (more == 0)
        return;
    std::string text = counted(more, "message is", "messages are") + " not shown as annotations (" +
                       counted(seen_[0] - shown(0), "error", "errors") + ", " +
                       counted(seen_[1] - shown(1), "warning", "warnings") + ", " +
                       counted(seen_[2] - shown(2), "note", "notes") + "): at most " +
                       std::to_string(per_kind_) + " of each kind are shown; all " +
                       std::to_string(seen_[0] + seen_[1] + seen_[2]) + " are in " + where;
    // GitHub reads the text after the second "::" as the notice's message, and each workflow
    // command ends at its newline.
    out.put("::notice title=diagpipe-run::");
    dump::put_workflow_data(out, text);
    out.put('\n');
}

} // namespace diagpipe::run
