// diagpipe-lsp's server: the protocol's lifecycle and requests, the
// settings, and builds whose diagnostics are published as they arrive.
#pragma once

#include "diagpipe/reader.h"
#include "dump/encoding.h"
#include "dump/name_memo.h"
#include "dump/path_map.h"
#include "lsp/framing.h"
#include "platform/process.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace diagpipe::lsp {

using nlohmann::json;

// JSON nested deeper than this is refused before it is parsed.
inline constexpr int max_json_depth = 256;

// How often one file's diagnostics may be published while a build runs.
inline constexpr long long publish_interval_ms = 100;

// How many files' URIs are remembered before they are all forgotten.
inline constexpr std::size_t max_remembered_uris = 4096;

// How often a build that has closed its output is looked at until it ends.
inline constexpr int exit_poll_ms = 20;

struct settings {
    std::vector<std::string> command; // empty: none given
    std::string run_on = "save";      // save, startAndSave or request
    std::vector<std::pair<std::string, std::string>> path_map;
    std::string encoding = "utf-8";
    std::size_t max_per_file = 1000;
};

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
    // One file's diagnostics in the current build.
    struct file_state {
        std::vector<json> items;
        unsigned long long left_out = 0;
        std::vector<std::size_t> line_lengths; // in the negotiated units; empty: unread
        bool read = false;
        bool pending = false;
    };

    void handle_body(const std::string& body);
    void handle_request(const json& id, const std::string& method, const json& params);
    void handle_notification(const std::string& method, const json& params);
    void apply_settings(const json& given);
    void open_names();

    void start_build();
    void stop_build(const char* why);
    void take_stream(const unsigned char* data, std::size_t n, bool at_end);
    void add_message(const diagpipe_record& r);
    void publish_pending();
    void end_build(int status);
    std::size_t line_length(file_state& f, const std::string& path, unsigned line);

    void send(const json& message);
    void respond(const json& id, const json& result);
    void respond_error(const json& id, int code, const std::string& message);
    void notify(const std::string& method, const json& params);
    void show(int type, const std::string& text);
    void log(int type, const std::string& text);
    void progress(const json& value);
    void end_progress(const std::string& message);
    std::string counts_text() const;

    server_options options_;
    frame_reader frames_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool utf8_positions_ = false;
    bool client_progress_ = false;
    bool output_failed_ = false;
    int exit_status_ = -1; // set by exit
    std::string root_;     // the workspace folder
    settings settings_;
    std::unique_ptr<dump::to_utf8> encoding_;
    std::unique_ptr<file_tree> tree_;
    std::unique_ptr<dump::name_resolver> names_;

    // The build that runs, if any.
    bool building_ = false;
    build_pipeline build_;
    diagpipe_reader* reader_ = nullptr;
    int progress_token_ = 0;
    enum class progress_state { none, asked, begun } progress_ = progress_state::none;
    std::string progress_title_;              // the command, shown when progress begins
    std::map<std::string, file_state> files_; // this build's, by URI
    std::set<std::string> published_;         // URIs whose last list was not empty
    dump::name_memo<std::string, max_remembered_uris> uris_; // by path
    long long next_publish_ = -1;                            // when pending lists go out; -1: none
    long long last_publish_ = 0;
    unsigned long long errors_ = 0, warnings_ = 0, others_ = 0;
    int next_request_id_ = 1;
};

} // namespace diagpipe::lsp
