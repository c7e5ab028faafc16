// What diagpipe-lsp says to its client: framed JSON-RPC messages written
// whole to standard output (or to a test's writer), and a note of the
// first write that failed, after which nothing more is sent.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace diagpipe::lsp {

// MessageType.
inline constexpr int message_error = 1;
inline constexpr int message_warning = 2;
inline constexpr int message_info = 3;

class outbox {
  public:
    // write unset: standard output.
    explicit outbox(std::function<bool(std::string_view)> write) : write_(std::move(write)) {}

    void send(const nlohmann::json& message);
    // A message whose JSON text is already made (and well formed).
    void send_text(std::string_view body);
    void respond(const nlohmann::json& id, const nlohmann::json& result);
    void respond_error(const nlohmann::json& id, int code, const std::string& message);
    void notify(const std::string& method, const nlohmann::json& params);
    void show(int type, const std::string& text); // window/showMessage
    void log(int type, const std::string& text);  // window/logMessage

    bool failed() const { return failed_; }

  private:
    std::function<bool(std::string_view)> write_;
    bool failed_ = false;
};

} // namespace diagpipe::lsp
