// A build's work-done progress, from the token's request to its end.

#include "lsp/progress.h"

namespace diagpipe::lsp {

using nlohmann::json;

void build_progress::ask(int id, const std::string& title) {
    // Overwriting id_ is what forgets an earlier ask, because its answer no longer matches in
    // answered.
    id_ = id;
    title_ = title;
    out_.send({{"jsonrpc", "2.0"},
               {"id", id},
               {"method", "window/workDoneProgress/create"},
               {"params", {{"token", token()}}}});
    // Begun once the client answers: a token is only there from then on.
    state_ = state::asked;
}

// Only the answer to the last ask counts: after ask(7), an answer with id 7 and a result begins
// token diagpipe-build-7, while one with id 6 is ignored; an error answer returns to none, so
// report and end then send nothing.
void build_progress::answered(const json& id, bool made) {
    if (state_ != state::asked || id != id_)
        return;
    if (!made) {
        state_ = state::none;
        return;
    }
    state_ = state::begun;
    send({{"kind", "begin"}, {"title", "diagpipe"}, {"message", title_}, {"cancellable", true}});
}

void build_progress::report(const std::string& message) {
    if (state_ == state::begun)
        send({{"kind", "report"}, {"message", message}});
}

void build_progress::end(const std::string& message) {
    if (state_ == state::begun)
        send({{"kind", "end"}, {"message", message}});
    // Reset even when only asked, so an answer arriving after the build ended is ignored.
    state_ = state::none;
}

bool build_progress::is_token(const json& value) const {
    return state_ != state::none && value.is_string() && value.get<std::string>() == token();
}

std::string build_progress::token() const {
    return "diagpipe-build-" + std::to_string(id_);
}

void build_progress::send(const json& value) {
    out_.notify("$/progress", {{"token", token()}, {"value", value}});
}

} // namespace diagpipe::lsp
