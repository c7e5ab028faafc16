// diagpipe-lsp's server: the protocol's lifecycle and requests, and the
// builds whose diagnostics it publishes as they arrive.
#pragma once

#include "diagpipe/reader.h"
#include "dump/encoding.h"
#include "dump/name_memo.h"
#include "dump/path_map.h"
#include "lsp/diagnostics.h"
#include "lsp/framing.h"
#include "lsp/outbox.h"
#include "lsp/progress.h"
#include "lsp/settings.h"
#include "platform/process.h"
#include "run/build_runner.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::lsp {

using nlohmann::json;

// JSON nested deeper than this is refused before it is parsed.
inline constexpr int max_json_depth = 256;

// How often one file's diagnostics may be published while a build runs.
inline constexpr long long publish_interval_ms = 100;

// About how many diagnostics go out between two looks at the client's
// input, so that requests are answered while a large build publishes.
inline constexpr std::size_t publish_slice = 2000;

// How many files' URIs are remembered before they are all forgotten.
inline constexpr std::size_t max_remembered_uris = 4096;

struct server_options {
    std::string filter = "diagpipe"; // the program that builds are piped into
    bool builds = true;              // false: builds are refused (fuzzing)
    // Where the framed messages for the client go; unset: standard output.
    std::function<bool(std::string_view)> write;
};

class server {
  public:
    explicit server(server_options options);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Serves standard input and output until exit or the end of the input;
    // returns the exit status.
    int run();

    // Takes bytes from the client; false once the server is to end, with
    // exit_status() saying how.
    bool take_input(std::string_view bytes);
    int exit_status() const { return exit_status_ >= 0 ? exit_status_ : 1; }

  private:
    void handle_body(const std::string& body);
    void handle_request(const json& id, const std::string& method, const json& params);
    void handle_notification(const std::string& method, const json& params);
    void initialize(const json& id, const json& params);
    void apply_settings(const json& given);
    void open_names();

    void start_build();
    void stop_build(const char* why);
    void step_build(const std::vector<wait_item>& items);
    void take_stream(const unsigned char* data, std::size_t n, bool at_end);
    void add_message(const diagpipe_record& r);
    void say_without_file(severity level, const std::string& where, const std::string& text);
    std::string uri_of(std::string_view name);
    std::string uri_on_disk(std::string_view name);
    std::string completed_outside(std::string_view name);
    std::uint32_t line_length(const std::string& uri, unsigned line);
    void publish_due(std::size_t budget);
    void end_build(const exit_info& how);
    void finish_now();
    void finish_build();
    std::string counts_text() const;

    server_options options_;
    frame_reader frames_;
    outbox out_;
    build_progress progress_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool utf8_positions_ = false;
    bool client_progress_ = false;
    bool start_build_owed_ = false; // runOn startAndSave, and no command yet at the start
    int exit_status_ = -1;          // set by exit
    std::string root_;              // the workspace folder
    settings settings_;
    std::unique_ptr<dump::to_utf8> encoding_;
    std::unique_ptr<file_tree> tree_;
    std::unique_ptr<dump::name_resolver> names_;

    // The build that runs, if any.
    bool building_ = false;
    build_runner runner_;
    bool stream_finished_ = false; // the filter's stream has ended; the build may run on
    diagpipe_reader* reader_ = nullptr;
    diagnostic_store store_;
    // The URI of each path named, or empty where no file of that name is.
    dump::name_memo<std::string, max_remembered_uris> uris_;
    long long last_tick_ = -publish_interval_ms;
    unsigned long long errors_ = 0, warnings_ = 0, others_ = 0;
    bool counts_changed_ = false; // since progress was last reported
    // An ended build whose last lists are still going out, and how it ended.
    bool finishing_ = false;
    exit_info ended_how_;
    int next_request_id_ = 1;
};

} // namespace diagpipe::lsp
