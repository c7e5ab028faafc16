// Framed messages to the client, each written whole.

#include "lsp/outbox.h"

#include "lsp/framing.h"
#include "platform/host_io.h"

namespace diagpipe::lsp {

using nlohmann::json;

// Serialised only while no write has failed; invalid UTF-8 in a string becomes the replacement
// character instead of throwing.
void outbox::send(const json& message) {
    if (!failed_)
        send_text(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void outbox::send_text(std::string_view body) {
    if (failed_)
        return;
    std::string out = frame(body);
    // A test's writer takes the whole frame at once, and its false return stops all later sends.
    if (write_) {
        failed_ = !write_(out);
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(out.data());
    std::size_t left = out.size();
    // Written until every byte is out: an interrupted write is retried, while a failure or a zero
    // count sets failed_ and drops the rest of this frame and every later message.
    while (left > 0) {
        io_result wr = write_some(standard_output, p, left);
        if (wr.status == io_status::interrupted)
            continue;
        if (wr.status != io_status::ok || wr.count == 0) {
            failed_ = true;
            return;
        }
        p += wr.count;
        left -= wr.count;
    }
}

void outbox::respond(const json& id, const json& result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

// An id of null answers a message whose own id could not be read.
void outbox::respond_error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void outbox::notify(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void outbox::show(int type, const std::string& text) {
    notify("window/showMessage", {{"type", type}, {"message", text}});
}

void outbox::log(int type, const std::string& text) {
    notify("window/logMessage", {{"type", type}, {"message", text}});
}

} // namespace diagpipe::lsp
