// diagpipe-lsp's server: lifecycle, settings, and builds published live.

#include "lsp/server.h"

#include "dump/formats.h"
#include "lsp/framing.h"
#include "platform/host_io.h"

#include <algorithm>

namespace diagpipe::lsp {

namespace {

// LSP's error codes.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int server_not_initialized = -32002;

// MessageType.
constexpr int message_error = 1;
constexpr int message_warning = 2;
constexpr int message_info = 3;

// DiagnosticSeverity.
constexpr int severity_error = 1;
constexpr int severity_warning = 2;
constexpr int severity_information = 3;

// Files larger than this are not read to find their lines' lengths.
constexpr std::size_t max_source_size = std::size_t{8} << 20;

// Whether JSON text nests deeper than limit, brackets in strings aside; a
// parser that recursed would run out of stack on such input.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of a file: URI, percent-decoded; empty for any other URI.
std::string uri_path(const std::string& uri) {
    if (uri.rfind("file://", 0) != 0)
        return {};
    std::string_view rest = std::string_view(uri).substr(7);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return {};
    rest.remove_prefix(slash); // the host, normally empty, is left out
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // file:///C:/x is C:/x.
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':')
        path.erase(0, 1);
    return path;
}

bool is_absolute_name(std::string_view name) {
    bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
                 name[1] == ':';
    return drive || (!name.empty() && (name[0] == '/' || name[0] == '\\'));
}

// How many UTF-16 units a UTF-8 text takes.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1; // four-byte sequences are surrogate pairs
    }
    return n;
}

// A member of an object; null when o is no object or has no such member,
// so that a client's odd shapes never throw.
const json& member(const json& o, const char* key) {
    static const json none;
    if (!o.is_object())
        return none;
    auto it = o.find(key);
    return it == o.end() ? none : *it;
}

std::string counted(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

server::server(server_options options) : options_(std::move(options)) {
    std::string error;
    encoding_ = dump::to_utf8::open(settings_.encoding, error);
    tree_ = system_file_tree();
}

server::~server() {
    if (building_)
        cancel_build(build_);
    if (reader_ != nullptr)
        diagpipe_reader_free(reader_);
}

bool server::take_input(std::string_view bytes) {
    std::vector<frame_event> events;
    frames_.feed(bytes, events);
    for (const frame_event& e : events) {
        if (e.kind == frame_event::broken) {
            respond_error(nullptr, parse_error, "diagpipe-lsp: " + e.text);
            continue;
        }
        handle_body(e.text);
        if (exit_status_ >= 0)
            return false;
    }
    return !output_failed_;
}

int server::run() {
    std::vector<unsigned char> block(65536);
    std::vector<bool> ready;
    for (;;) {
        std::vector<int> fds = {standard_input};
        if (building_ && build_.stream_fd >= 0)
            fds.push_back(build_.stream_fd);
        int timeout = -1;
        if (next_publish_ >= 0)
            timeout = static_cast<int>(std::max(0LL, next_publish_ - clock_ms()));
        // A build that closed its output and goes on is looked at now and then.
        if (building_ && build_.stream_fd < 0)
            timeout = timeout < 0 ? exit_poll_ms : std::min(timeout, exit_poll_ms);
        if (!wait_for_input(fds, timeout, ready))
            return 1;
        int status = 0;
        if (building_ && build_.stream_fd < 0 && build_ended(build_, status))
            end_build(status);
        if (building_ && ready.size() > 1 && ready[1]) {
            io_result rd = read_some(build_.stream_fd, block.data(), block.size());
            if (rd.status == io_status::ok && rd.count > 0)
                take_stream(block.data(), rd.count, false);
            else if (rd.status != io_status::interrupted)
                take_stream(nullptr, 0, true);
        }
        if (next_publish_ >= 0 && clock_ms() >= next_publish_)
            publish_pending();
        if (ready[0]) {
            io_result rd = read_client(block.data(), block.size());
            if (rd.status == io_status::interrupted)
                continue;
            // The client has gone: nothing more can be said to it.
            if (rd.status == io_status::failed || rd.count == 0)
                return shutdown_ ? 0 : 1;
            if (!take_input({reinterpret_cast<const char*>(block.data()), rd.count}))
                return exit_status();
        }
        if (output_failed_)
            return 1;
    }
}

void server::handle_body(const std::string& body) {
    if (nests_deeper_than(body, max_json_depth)) {
        respond_error(nullptr, parse_error,
                      "JSON nested deeper than " + std::to_string(max_json_depth));
        return;
    }
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        respond_error(nullptr, parse_error, "the body is not JSON (or not UTF-8)");
        return;
    }
    json id = nullptr;
    if (message.is_object() && message.contains("id")) {
        const json& given = message["id"];
        if (given.is_string() || given.is_number_integer())
            id = given;
    }
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0") {
        respond_error(id, invalid_request, "not a JSON-RPC 2.0 message");
        return;
    }
    if (!message.contains("method")) {
        // A response to one of the server's requests: the progress token
        // of the running build may be used once the client has made it.
        if (message.contains("id") && (message.contains("result") || message.contains("error"))) {
            if (progress_ == progress_state::asked && id == progress_token_) {
                progress_ =
                    message.contains("result") ? progress_state::begun : progress_state::none;
                if (progress_ == progress_state::begun)
                    progress({{"kind", "begin"},
                              {"title", "diagpipe"},
                              {"message", progress_title_},
                              {"cancellable", false}});
            }
            return;
        }
        respond_error(id, invalid_request, "a message with neither method nor result");
        return;
    }
    if (!message["method"].is_string()) {
        respond_error(id, invalid_request, "method is not a string");
        return;
    }
    std::string method = message["method"];
    json params = message.value("params", json::object());
    if (message.contains("id")) {
        const json& given = message["id"];
        if (!given.is_string() && !given.is_number_integer()) {
            respond_error(nullptr, invalid_request, "id is neither a number nor a string");
            return;
        }
        handle_request(id, method, params);
    } else {
        handle_notification(method, params);
    }
}

void server::handle_request(const json& id, const std::string& method, const json& params) {
    if (method == "initialize") {
        if (initialized_) {
            respond_error(id, invalid_request, "initialize was sent before");
            return;
        }
        initialized_ = true;
        const json& caps = member(params, "capabilities");
        const json& encodings = member(member(caps, "general"), "positionEncodings");
        utf8_positions_ = encodings.is_array() &&
                          std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end();
        client_progress_ = member(member(caps, "window"), "workDoneProgress") == true;
        if (params.is_object()) {
            const json& folders = member(params, "workspaceFolders");
            if (folders.is_array() && !folders.empty() && member(folders[0], "uri").is_string())
                root_ = uri_path(folders[0]["uri"]);
            else if (member(params, "rootUri").is_string())
                root_ = uri_path(params["rootUri"]);
            else if (member(params, "rootPath").is_string())
                root_ = params["rootPath"];
            apply_settings(member(params, "initializationOptions"));
        }
        respond(
            id,
            {{"capabilities",
              {{"positionEncoding", utf8_positions_ ? "utf-8" : "utf-16"},
               {"textDocumentSync",
                {{"openClose", true}, {"change", 0}, {"save", {{"includeText", false}}}}},
               {"executeCommandProvider", {{"commands", {"diagpipe.build", "diagpipe.cancel"}}}}}},
             {"serverInfo", {{"name", "diagpipe-lsp"}, {"version", DIAGPIPE_VERSION}}}});
        return;
    }
    if (!initialized_) {
        respond_error(id, server_not_initialized, "initialize comes first");
        return;
    }
    if (shutdown_) {
        respond_error(id, invalid_request, "the server is shutting down");
        return;
    }
    if (method == "shutdown") {
        shutdown_ = true;
        if (building_)
            stop_build("the server is shutting down");
        respond(id, nullptr);
    } else if (method == "workspace/executeCommand") {
        const json& given = member(params, "command");
        std::string command = given.is_string() ? given.get<std::string>() : "";
        if (command == "diagpipe.build") {
            respond(id, nullptr);
            start_build();
        } else if (command == "diagpipe.cancel") {
            respond(id, nullptr);
            if (building_)
                stop_build("cancelled");
        } else {
            respond_error(id, invalid_params, "no such command: " + command);
        }
    } else {
        respond_error(id, method_not_found, "no such method: " + method);
    }
}

void server::handle_notification(const std::string& method, const json& params) {
    if (method == "exit") {
        exit_status_ = shutdown_ ? 0 : 1;
        return;
    }
    // Before initialize, and for $/ notifications, nothing is done.
    if (!initialized_ || shutdown_ || method.rfind("$/", 0) == 0)
        return;
    if (method == "initialized") {
        if (settings_.run_on == "startAndSave")
            start_build();
    } else if (method == "textDocument/didSave") {
        if (settings_.run_on != "request")
            start_build();
    } else if (method == "workspace/didChangeConfiguration") {
        apply_settings(member(member(params, "settings"), "diagpipe"));
    }
}

void server::apply_settings(const json& given) {
    if (!given.is_object())
        return;
    const json& s =
        given.contains("diagpipe") && given["diagpipe"].is_object() ? given["diagpipe"] : given;
    settings next = settings_;
    std::vector<std::string> wrong;
    if (s.contains("command")) {
        // A wrong value leaves the setting as it was, as for the others.
        const json& c = s["command"];
        if (c.is_string() && !c.get<std::string>().empty()) {
            next.command = shell_command(c);
        } else if (c.is_array() && !c.empty() &&
                   std::all_of(c.begin(), c.end(), [](const json& a) { return a.is_string(); })) {
            next.command.clear();
            for (const json& a : c)
                next.command.push_back(a);
        } else {
            wrong.push_back("command must be a list of words or a string");
        }
    }
    if (s.contains("runOn")) {
        std::string run_on = s["runOn"].is_string() ? s["runOn"].get<std::string>() : "";
        if (run_on == "save" || run_on == "startAndSave" || run_on == "request")
            next.run_on = run_on;
        else
            wrong.push_back("runOn must be save, startAndSave or request");
    }
    if (s.contains("pathMap")) {
        const json& maps = s["pathMap"];
        std::vector<std::pair<std::string, std::string>> given_maps;
        bool ok = maps.is_array();
        for (std::size_t i = 0; ok && i < maps.size(); ++i) {
            std::pair<std::string, std::string> map;
            ok = maps[i].is_string() && dump::parse_path_map(maps[i].get<std::string>(), map);
            if (ok)
                given_maps.push_back(map);
        }
        if (ok)
            next.path_map = std::move(given_maps);
        else
            wrong.push_back("pathMap must be a list of \"FROM=TO\"");
    }
    if (s.contains("encoding")) {
        std::string error;
        std::string name = s["encoding"].is_string() ? s["encoding"].get<std::string>() : "";
        auto encoding = dump::to_utf8::open(name, error);
        if (encoding) {
            next.encoding = name;
            encoding_ = std::move(encoding);
        } else {
            wrong.push_back("encoding: " + error);
        }
    }
    if (s.contains("maxPerFile")) {
        const json& m = s["maxPerFile"];
        if (m.is_number_unsigned() && m.get<unsigned long long>() > 0)
            next.max_per_file = m.get<std::size_t>();
        else
            wrong.push_back("maxPerFile must be a whole number from 1 on");
    }
    settings_ = next;
    for (const std::string& w : wrong)
        show(message_error, "diagpipe: settings: " + w);
    open_names();
}

void server::open_names() {
    dump::path_options options;
    options.maps = settings_.path_map;
    options.source_root = root_;
    names_ = std::make_unique<dump::name_resolver>(options, tree_.get());
    std::string error;
    if (!names_->open(error)) {
        show(message_error, "diagpipe: the workspace folder: " + error);
        options.source_root.clear();
        names_ = std::make_unique<dump::name_resolver>(options, tree_.get());
        (void)names_->open(error);
    }
}

void server::start_build() {
    if (building_)
        stop_build("a new build replaces it");
    if (!options_.builds) {
        show(message_warning, "diagpipe: builds are off");
        return;
    }
    if (settings_.command.empty()) {
        show(message_warning, "diagpipe: no build command is set (the setting diagpipe.command)");
        return;
    }
    if (names_ == nullptr)
        open_names();
    std::string dir = root_.empty() ? "." : root_;
    std::string error;
    if (!diagpipe::start_build(settings_.command, dir, options_.filter, build_, error)) {
        show(message_error, "diagpipe: the build cannot start: " + error);
        return;
    }
    reader_ = diagpipe_reader_new();
    if (reader_ == nullptr) {
        cancel_build(build_);
        show(message_error, "diagpipe: out of memory");
        return;
    }
    building_ = true;
    files_.clear();
    errors_ = warnings_ = others_ = 0;
    if (client_progress_) {
        progress_token_ = next_request_id_;
        send({{"jsonrpc", "2.0"},
              {"id", next_request_id_++},
              {"method", "window/workDoneProgress/create"},
              {"params", {{"token", "diagpipe-build-" + std::to_string(progress_token_)}}}});
        // Begun once the client answers: a token is only there from then on.
        progress_ = progress_state::asked;
        progress_title_.clear();
        for (const std::string& word : settings_.command)
            progress_title_ += (progress_title_.empty() ? "" : " ") + word;
    }
}

void server::stop_build(const char* why) {
    cancel_build(build_);
    building_ = false;
    diagpipe_reader_free(reader_);
    reader_ = nullptr;
    // What was published stays until a later build replaces or clears it.
    publish_pending();
    next_publish_ = -1;
    end_progress(why);
    log(message_info, std::string("diagpipe: the build was stopped: ") + why);
}

void server::take_stream(const unsigned char* data, std::size_t n, bool at_end) {
    if (at_end)
        (void)diagpipe_reader_finish(reader_);
    else
        (void)diagpipe_reader_feed(reader_, data, n);
    diagpipe_record r;
    int status;
    while ((status = diagpipe_reader_next(reader_, &r)) == DIAGPIPE_RECORD) {
        if (r.kind == DIAGPIPE_MESSAGE_RECORD)
            add_message(r);
    }
    if (status == DIAGPIPE_NEED_MORE && !at_end)
        return;
    // The stream ended, soundly or not: so has the build.
    const diagpipe_defect* defect = diagpipe_reader_defect(reader_);
    if (defect == nullptr) {
        end_stream(build_);
        int build_status = 0;
        if (build_ended(build_, build_status))
            end_build(build_status);
        return;
    }
    show(message_error, "diagpipe: bad stream from the filter: offset " +
                            std::to_string(defect->offset) + ": " + defect->what);
    // Nothing more of it can be read: the build is stopped, not waited for.
    cancel_build(build_);
    end_build(1);
}

void server::add_message(const diagpipe_record& r) {
    std::string_view text_bytes(r.text, r.length);
    std::string text = encoding_->convert(text_bytes);
    std::string_view level = dump::result_level(text);
    dump::count_level(level, errors_, warnings_, others_);
    std::string_view name(r.file, r.file_length);
    if (name.empty()) {
        // No file to put it on: the user still reads it.
        std::string line = "diagpipe: line " + std::to_string(r.line) + ": " + text;
        if (level == "error")
            show(message_error, line);
        else
            log(level == "warning" ? message_warning : message_info, line);
        return;
    }
    std::string shown(names_->resolve(name));
    bool under_root = names_->last_under_root();
    std::string path = encoding_->convert(shown);
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    if (under_root || (!is_absolute_name(path) && !root_.empty()))
        path = root_ + "/" + path;
    // Remembered, as a file is named again and again; on a case-blind file
    // system in its stored case, as the editor opened it.
    std::string uri =
        uris_.value(path, [&] { return dump::artifact_uri(tree_->stored_name(path)); });

    file_state& f = files_[uri];
    if (f.items.size() >= settings_.max_per_file) {
        ++f.left_out;
    } else {
        unsigned line = r.line;
        std::size_t length = line_length(f, path, line);
        if (!f.line_lengths.empty())
            line = std::min<unsigned>(line, static_cast<unsigned>(f.line_lengths.size()));
        json d = {{"range",
                   {{"start", {{"line", line - 1}, {"character", 0}}},
                    {"end", {{"line", line - 1}, {"character", length}}}}},
                  {"severity", level == "error"     ? severity_error
                               : level == "warning" ? severity_warning
                                                    : severity_information},
                  {"code", std::string(dump::rule_id(text))},
                  {"source", "diagpipe"},
                  {"message", text}};
        f.items.push_back(std::move(d));
    }
    if (!f.pending) {
        f.pending = true;
        if (next_publish_ < 0)
            next_publish_ = std::max(clock_ms(), last_publish_ + publish_interval_ms);
    }
}

// The length of a line of the file, in the negotiated units, read once per
// build; 0 when the file cannot be read.
std::size_t server::line_length(file_state& f, const std::string& path, unsigned line) {
    if (!f.read) {
        f.read = true;
        std::vector<std::string> lines;
        if (read_line_texts(path, max_source_size, lines)) {
            // A last line that is empty is only the file's final line end.
            if (lines.size() > 1 && lines.back().empty())
                lines.pop_back();
            for (const std::string& l : lines) {
                std::string utf8 = encoding_->convert(l);
                f.line_lengths.push_back(utf8_positions_ ? utf8.size() : utf16_length(utf8));
            }
        }
    }
    if (f.line_lengths.empty())
        return 0;
    std::size_t at = std::min<std::size_t>(line, f.line_lengths.size()) - 1;
    return f.line_lengths[at];
}

void server::publish_pending() {
    for (auto& [uri, f] : files_) {
        if (!f.pending)
            continue;
        f.pending = false;
        json list = json::array();
        for (const json& d : f.items)
            list.push_back(d);
        if (f.left_out != 0)
            list.push_back({{"range",
                             {{"start", {{"line", 0}, {"character", 0}}},
                              {"end", {{"line", 0}, {"character", 0}}}}},
                            {"severity", severity_information},
                            {"source", "diagpipe"},
                            {"message", counted(f.left_out, "more diagnostic", "more diagnostics") +
                                            " of this file left out (maxPerFile " +
                                            std::to_string(settings_.max_per_file) + ")"}});
        notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", list}});
        if (list.empty())
            published_.erase(uri);
        else
            published_.insert(uri);
    }
    if (building_ && progress_ == progress_state::begun)
        progress({{"kind", "report"}, {"message", counts_text()}});
    last_publish_ = clock_ms();
    next_publish_ = -1;
}

void server::end_build(int status) {
    building_ = false;
    diagpipe_reader_free(reader_);
    reader_ = nullptr;
    publish_pending();
    // Files an earlier build named and this one did not: nothing stale stays.
    std::vector<std::string> stale;
    for (const std::string& uri : published_) {
        if (files_.find(uri) == files_.end())
            stale.push_back(uri);
    }
    for (const std::string& uri : stale) {
        notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
        published_.erase(uri);
    }
    std::string summary = counts_text();
    end_progress(summary);
    unsigned long long total = errors_ + warnings_ + others_;
    if (status == 127 && total == 0)
        show(message_error, "diagpipe: the build command could not be run (status 127)");
    else if (status != 0 && total == 0)
        show(message_error, "diagpipe: the build failed with status " + std::to_string(status) +
                                " and no diagnostics");
    else
        log(message_info,
            "diagpipe: build ended with status " + std::to_string(status) + ": " + summary);
    files_.clear();
}

std::string server::counts_text() const {
    return counted(errors_, "error", "errors") + ", " + counted(warnings_, "warning", "warnings") +
           ", " + counted(others_, "other message", "other messages") + " in " +
           counted(files_.size(), "file", "files");
}

void server::send(const json& message) {
    if (output_failed_)
        return;
    std::string out = frame(message.dump(-1, ' ', false, json::error_handler_t::replace));
    if (options_.write) {
        output_failed_ = !options_.write(out);
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(out.data());
    std::size_t left = out.size();
    while (left > 0) {
        io_result wr = write_some(standard_output, p, left);
        if (wr.status == io_status::interrupted)
            continue;
        if (wr.status != io_status::ok || wr.count == 0) {
            output_failed_ = true;
            return;
        }
        p += wr.count;
        left -= wr.count;
    }
}

void server::respond(const json& id, const json& result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void server::respond_error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void server::notify(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void server::show(int type, const std::string& text) {
    notify("window/showMessage", {{"type", type}, {"message", text}});
}

void server::log(int type, const std::string& text) {
    notify("window/logMessage", {{"type", type}, {"message", text}});
}

// Ends the build's progress, if it began; a token the client has not yet
// answered for is never used.
void server::end_progress(const std::string& message) {
    if (progress_ == progress_state::begun)
        progress({{"kind", "end"}, {"message", message}});
    progress_ = progress_state::none;
}

void server::progress(const json& value) {
    notify("$/progress",
           {{"token", "diagpipe-build-" + std::to_string(progress_token_)}, {"value", value}});
}

} // namespace diagpipe::lsp
