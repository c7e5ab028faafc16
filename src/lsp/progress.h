// A build's work-done progress: the token asked of the client, begun only
// once the client has made it, reported and ended; a cancel from the
// client's progress UI is recognised by its token.
#pragma once

#include "lsp/outbox.h"

#include <string>

namespace diagpipe::lsp {

class build_progress {
  public:
    explicit build_progress(outbox& out) : out_(out) {}

    // Asks the client for a token for a new build, as request id; the
    // title is shown once progress begins.  A token asked for before and
    // not yet answered is forgotten.
    void ask(int id, const std::string& title);
    // An answer to one of the server's requests: begins progress when it
    // makes the token last asked for.
    void answered(const nlohmann::json& id, bool made);
    void report(const std::string& message);
    // Ends progress that began; a token not yet made is never used.
    void end(const std::string& message);
    // Whether value names the running build's token.
    bool is_token(const nlohmann::json& value) const;

  private:
    std::string token() const;
    void send(const nlohmann::json& value);

    outbox& out_;
    enum class state { none, asked, begun } state_ = state::none;
    int id_ = 0;
    std::string title_;
};

} // namespace diagpipe::lsp
