// diagpipe-lsp's server: the lifecycle, the requests and notifications,
// and the build whose stream becomes published diagnostics.

#include "lsp/server.h"

#include "dump/formats.h"
#include "lsp/uris.h"
#include "platform/heap_trim.h"
#include "platform/host_io.h"

#include <algorithm>
#include <limits>

namespace diagpipe::lsp {

namespace {

// LSP's error codes.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int server_not_initialized = -32002;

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

int message_type(severity level) {
    switch (level) {
    case severity::error:
        return message_error;
    case severity::warning:
        return message_warning;
    default:
        return message_info;
    }
}

} // namespace

server::server(server_options options)
    : options_(std::move(options)), out_(options_.write), progress_(out_) {
    std::string error;
    encoding_ = dump::to_utf8::open(settings_.encoding, error);
    tree_ = system_file_tree();
}

server::~server() {
    runner_.cancel();
    if (reader_ != nullptr)
        diagpipe_reader_free(reader_);
}

bool server::take_input(std::string_view bytes) {
    std::vector<frame_event> events;
    frames_.feed(bytes, events);
    for (const frame_event& e : events) {
        if (e.kind == frame_event::broken) {
            out_.respond_error(nullptr, parse_error, "diagpipe-lsp: " + e.text);
            continue;
        }
        handle_body(e.text);
        if (exit_status_ >= 0)
            return false;
    }
    return !out_.failed();
}

int server::run() {
    std::vector<unsigned char> block(65536);
    std::vector<wait_item> items;
    for (;;) {
        items.assign(1, wait_item{standard_input, false, false});
        int timeout = -1;
        if (store_.due())
            timeout = 0;
        else if (store_.waiting() || counts_changed_)
            timeout =
                static_cast<int>(std::max(0LL, last_tick_ + publish_interval_ms - clock_ms()));
        if (building_)
            runner_.wants(items, timeout);
        if (!wait_for(items, timeout))
            return 1;
        // The client first: its requests are answered before more is
        // published.  A build it stops or starts leaves the runner's items
        // behind: the runner forgets them when it starts or stops.
        if (items[0].ready) {
            io_result rd = read_client(block.data(), block.size());
            if (rd.status != io_status::interrupted) {
                // The client has gone: nothing more can be said to it.
                if (rd.status == io_status::failed || rd.count == 0)
                    return shutdown_ ? 0 : 1;
                if (!take_input({reinterpret_cast<const char*>(block.data()), rd.count}))
                    return exit_status();
            }
        }
        if (building_)
            step_build(items);
        if (!store_.due() && (store_.waiting() || counts_changed_) &&
            clock_ms() >= last_tick_ + publish_interval_ms) {
            store_.begin_tick();
            last_tick_ = clock_ms();
            if (building_ && counts_changed_)
                progress_.report(counts_text());
            counts_changed_ = false;
        }
        if (store_.due()) {
            publish_due(publish_slice);
            // The next tick counts from the end of this one, so that a build
            // whose lists take long to send is published less often, not
            // without a pause.
            if (!store_.due())
                last_tick_ = clock_ms();
        }
        if (finishing_ && !store_.due())
            finish_build();
        if (out_.failed())
            return 1;
    }
}

void server::handle_body(const std::string& body) {
    if (nests_deeper_than(body, max_json_depth)) {
        out_.respond_error(nullptr, parse_error,
                           "JSON nested deeper than " + std::to_string(max_json_depth));
        return;
    }
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        out_.respond_error(nullptr, parse_error, "the body is not JSON (or not UTF-8)");
        return;
    }
    json id = nullptr;
    if (message.is_object() && message.contains("id")) {
        const json& given = message["id"];
        if (given.is_string() || given.is_number_integer())
            id = given;
    }
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0") {
        out_.respond_error(id, invalid_request, "not a JSON-RPC 2.0 message");
        return;
    }
    if (!message.contains("method")) {
        // A response to one of the server's requests: the progress token
        // of the running build may be used once the client has made it.
        if (message.contains("id") && (message.contains("result") || message.contains("error"))) {
            progress_.answered(id, message.contains("result"));
            return;
        }
        out_.respond_error(id, invalid_request, "a message with neither method nor result");
        return;
    }
    if (!message["method"].is_string()) {
        out_.respond_error(id, invalid_request, "method is not a string");
        return;
    }
    std::string method = message["method"];
    json params = message.value("params", json::object());
    if (message.contains("id")) {
        if (id.is_null()) {
            out_.respond_error(nullptr, invalid_request, "id is neither a number nor a string");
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
            out_.respond_error(id, invalid_request, "initialize was sent before");
            return;
        }
        initialize(id, params);
        return;
    }
    if (!initialized_) {
        out_.respond_error(id, server_not_initialized, "initialize comes first");
        return;
    }
    if (shutdown_) {
        out_.respond_error(id, invalid_request, "the server is shutting down");
        return;
    }
    if (method == "shutdown") {
        shutdown_ = true;
        finish_now();
        if (building_)
            stop_build("the server is shutting down");
        out_.respond(id, nullptr);
    } else if (method == "workspace/executeCommand") {
        const json& given = member(params, "command");
        std::string command = given.is_string() ? given.get<std::string>() : "";
        if (command == "diagpipe.build") {
            out_.respond(id, nullptr);
            start_build();
        } else if (command == "diagpipe.cancel") {
            out_.respond(id, nullptr);
            if (building_)
                stop_build("cancelled");
        } else {
            out_.respond_error(id, invalid_params, "no such command: " + command);
        }
    } else {
        out_.respond_error(id, method_not_found, "no such method: " + method);
    }
}

void server::initialize(const json& id, const json& params) {
    initialized_ = true;
    const json& caps = member(params, "capabilities");
    const json& encodings = member(member(caps, "general"), "positionEncodings");
    utf8_positions_ = encodings.is_array() &&
                      std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end();
    client_progress_ = member(member(caps, "window"), "workDoneProgress") == true;
    const json& folders = member(params, "workspaceFolders");
    if (folders.is_array() && !folders.empty() && member(folders[0], "uri").is_string())
        root_ = uri_path(folders[0]["uri"].get<std::string>());
    else if (member(params, "rootUri").is_string())
        root_ = uri_path(params["rootUri"].get<std::string>());
    else if (member(params, "rootPath").is_string())
        root_ = params["rootPath"];
    // Without a workspace, names are taken as the build's, which runs in
    // the server's own folder.
    if (root_.empty())
        root_ = tree_->real_path(".");
    root_ = normal_name(root_);
    while (root_.size() > 1 && root_.back() == '/' && root_[root_.size() - 2] != ':')
        root_.pop_back();
    apply_settings(member(params, "initializationOptions"));
    out_.respond(
        id, {{"capabilities",
              {{"positionEncoding", utf8_positions_ ? "utf-8" : "utf-16"},
               {"textDocumentSync",
                {{"openClose", true}, {"change", 0}, {"save", {{"includeText", false}}}}},
               {"executeCommandProvider", {{"commands", {"diagpipe.build", "diagpipe.cancel"}}}}}},
             {"serverInfo", {{"name", "diagpipe-lsp"}, {"version", DIAGPIPE_VERSION}}}});
}

void server::handle_notification(const std::string& method, const json& params) {
    if (method == "exit") {
        exit_status_ = shutdown_ ? 0 : 1;
        return;
    }
    // Before initialize, after shutdown, and for $/ notifications, nothing
    // is done.
    if (!initialized_ || shutdown_ || method.starts_with("$/"))
        return;
    if (method == "initialized") {
        if (settings_.run_on == "startAndSave") {
            // Some clients send their settings only after this.
            if (settings_.command.empty())
                start_build_owed_ = true;
            else
                start_build();
        }
    } else if (method == "textDocument/didSave") {
        if (settings_.run_on != "request")
            start_build();
    } else if (method == "workspace/didChangeConfiguration") {
        apply_settings(member(member(params, "settings"), "diagpipe"));
        if (start_build_owed_ && settings_.run_on == "startAndSave" && !settings_.command.empty()) {
            start_build_owed_ = false;
            start_build();
        }
    } else if (method == "window/workDoneProgress/cancel") {
        if (building_ && progress_.is_token(member(params, "token")))
            stop_build("cancelled");
    }
}

void server::apply_settings(const json& given) {
    std::vector<std::string> wrong;
    settings_ = read_settings(given, settings_, encoding_, wrong);
    for (const std::string& w : wrong)
        out_.show(message_error, "diagpipe: settings: " + w);
    open_names();
}

void server::open_names() {
    dump::path_options options;
    options.maps = settings_.path_map;
    options.source_root = root_;
    names_ = std::make_unique<dump::name_resolver>(options, tree_.get());
    std::string error;
    if (!names_->open(error)) {
        out_.show(message_error, "diagpipe: the workspace folder: " + error);
        options.source_root.clear();
        names_ = std::make_unique<dump::name_resolver>(options, tree_.get());
        (void)names_->open(error);
    }
    // Names may now lead elsewhere.
    uris_ = {};
}

void server::start_build() {
    finish_now();
    if (building_)
        stop_build("a new build replaces it");
    if (!options_.builds) {
        out_.show(message_warning, "diagpipe: builds are off");
        return;
    }
    if (settings_.command.empty()) {
        out_.show(message_warning,
                  "diagpipe: no build command is set (the setting diagpipe.command)");
        return;
    }
    if (names_ == nullptr)
        open_names();
    reader_ = diagpipe_reader_new();
    if (reader_ == nullptr) {
        out_.show(message_error, "diagpipe: out of memory");
        return;
    }
    run_options how;
    how.build = settings_.command;
    how.dir = root_.empty() ? "." : root_;
    how.filter = {options_.filter};
    std::string error;
    if (!runner_.start(std::move(how), error)) {
        diagpipe_reader_free(reader_);
        reader_ = nullptr;
        out_.show(message_error, "diagpipe: the build cannot start: " + error);
        return;
    }
    building_ = true;
    stream_finished_ = false;
    store_.start(settings_.max_per_file, settings_.max_total);
    // Files may have come or gone since the last build.
    uris_ = {};
    errors_ = warnings_ = others_ = 0;
    counts_changed_ = false;
    if (client_progress_)
        progress_.ask(next_request_id_++, settings_.command_text);
}

void server::stop_build(const char* why) {
    runner_.cancel();
    building_ = false;
    diagpipe_reader_free(reader_);
    reader_ = nullptr;
    // What was published stays until a later build replaces or clears it.
    store_.begin_tick();
    while (store_.due())
        publish_due(publish_slice);
    progress_.end(why);
    out_.log(message_info, std::string("diagpipe: the build was stopped: ") + why);
    store_.release();
    give_back_free_memory();
}

// Moves the build along: notes logged, the filter's stream read, and the
// build's end said once all of it has ended.
void server::step_build(const std::vector<wait_item>& items) {
    runner_.step(items);
    for (const std::string& note : runner_.take_notes())
        out_.log(message_info, "diagpipe: " + note);
    std::string piece;
    runner_.take_stream(piece);
    if (!piece.empty() && !stream_finished_)
        take_stream(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), false);
    if (building_ && !stream_finished_ && runner_.stream_ended())
        take_stream(nullptr, 0, true);
    exit_info how;
    if (building_ && runner_.ended(how))
        end_build(how);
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
    // The stream ended soundly: the build's end is said once it has ended
    // too (its output is read to its end meanwhile).
    const diagpipe_defect* defect = diagpipe_reader_defect(reader_);
    if (defect == nullptr) {
        stream_finished_ = true;
        return;
    }
    out_.show(message_error, "diagpipe: bad stream from the filter: offset " +
                                 std::to_string(defect->offset) + ": " + defect->what);
    // Nothing more of it can be read: the build is stopped, not waited for.
    runner_.cancel();
    end_build(exit_info{1, 0});
}

void server::add_message(const diagpipe_record& r) {
    std::string text = encoding_->convert({r.text, r.length});
    std::string_view word = dump::result_level(text);
    severity level = word == "error"     ? severity::error
                     : word == "warning" ? severity::warning
                     : word.empty()      ? settings_.plain_severity
                                         : severity::information;
    (level == severity::error ? errors_ : level == severity::warning ? warnings_ : others_)++;
    counts_changed_ = true;
    std::string_view name(r.file, r.file_length);
    if (name.empty()) {
        say_without_file(level, "line " + std::to_string(r.line), text);
        return;
    }
    std::string key = uri_of(name);
    if (key.empty()) {
        say_without_file(level, encoding_->convert(name) + ":" + std::to_string(r.line), text);
        return;
    }
    std::uint32_t line = std::max<std::uint32_t>(1, r.line);
    std::uint32_t length = line_length(key, line);
    const diagnostic_store::source_lines& lines = store_.lines(key);
    if (lines.size() != 0)
        line = std::min<std::uint32_t>(line, static_cast<std::uint32_t>(lines.size()));
    store_.add(key, line - 1, length, level, text);
}

// A message with no file to put it on: the user still reads it, an error
// at once, the rest in the log.
void server::say_without_file(severity level, const std::string& where, const std::string& text) {
    std::string line = "diagpipe: " + where + ": " + text;
    if (level == severity::error)
        out_.show(message_error, line);
    else
        out_.log(message_type(level), line);
}

// The URI a stream's name is published under: the name mapped, looked up
// (and completed, where the stream cut it) under the workspace and made
// absolute; empty when no file of that name is there (a directory, or
// nothing), so that nothing is published to a place no editor can open.
// Names on disk are taken to be UTF-8: a name in another code page is
// looked for converted first, and as its bytes came where that finds none.
std::string server::uri_of(std::string_view name) {
    std::string utf8 = encoding_->convert(name);
    std::string uri = uri_on_disk(utf8);
    if (uri.empty() && utf8 != name)
        uri = uri_on_disk(name);
    return uri;
}

std::string server::uri_on_disk(std::string_view name) {
    std::string path(names_->resolve(name));
    bool under_root = names_->last_under_root();
    bool is_file = names_->last_is_file();
    if (under_root || !is_absolute_name(path))
        path = root_ + "/" + path;
    path = normal_name(path);
    // Remembered, as a file is named again and again; on a case-blind file
    // system in its stored case, as the editor opened it.
    // The maker leaves path alone: the memo reads its key from it.
    return uris_.value(path, [&]() -> std::string {
        if (under_root && !is_file)
            return {};
        if (!under_root && tree_->kind_of(path) != entry_kind::file) {
            std::string completed = completed_outside(name);
            return completed.empty() ? std::string() : file_uri(tree_->stored_name(completed));
        }
        return file_uri(tree_->stored_name(path));
    });
}

// A name outside the workspace that the stream may have cut: the one file
// below its folder that begins with it, or empty.
std::string server::completed_outside(std::string_view name) {
    if (name.size() != DIAGPIPE_MAX_NAME)
        return {};
    std::string mapped = normal_name(dump::map_path(settings_.path_map, name));
    if (!is_absolute_name(mapped))
        return {};
    // Looked up from the name's own root: "/", or its drive's.
    std::string top = mapped.substr(0, mapped.find('/') + 1);
    dump::path_options options;
    options.maps = settings_.path_map;
    options.source_root = top;
    dump::name_resolver outside(options, tree_.get());
    std::string error;
    if (!outside.open(error))
        return {};
    std::string found(outside.resolve(name));
    if (!outside.last_is_file())
        return {};
    return normal_name(outside.last_under_root() ? top + found : found);
}

// The length of a line of the file, in the negotiated units, read once per
// build; 0 when the file cannot be read.
std::uint32_t server::line_length(const std::string& uri, unsigned line) {
    diagnostic_store::source_lines& lines = store_.lines(uri);
    if (!lines.read) {
        lines.read = true;
        std::vector<std::string> texts;
        if (read_line_texts(uri_path(uri), max_source_size, texts)) {
            // A last line that is empty is only the file's final line end.
            if (texts.size() > 1 && texts.back().empty())
                texts.pop_back();
            for (const std::string& l : texts) {
                std::string utf8 = encoding_->convert(l);
                lines.add(
                    static_cast<std::uint32_t>(utf8_positions_ ? utf8.size() : utf16_length(utf8)));
            }
        }
    }
    if (lines.size() == 0)
        return 0;
    return lines[std::min<std::size_t>(line, lines.size()) - 1];
}

void server::publish_due(std::size_t budget) {
    std::vector<std::string> bodies;
    store_.take_slice(budget, bodies);
    for (const std::string& body : bodies)
        out_.send_text(body);
}

// The build has ended: its last lists go out in slices from the run loop,
// with the client's requests answered between them, and then the build's
// end is said.
void server::end_build(const exit_info& how) {
    building_ = false;
    diagpipe_reader_free(reader_);
    reader_ = nullptr;
    store_.begin_tick();
    finishing_ = true;
    ended_how_ = how;
}

// Sends what an ended build still owes at once: its last lists, and its end.
void server::finish_now() {
    if (!finishing_)
        return;
    while (store_.due())
        publish_due(publish_slice);
    finish_build();
}

void server::finish_build() {
    finishing_ = false;
    // Files an earlier build named and this one did not: nothing stale stays.
    std::vector<std::string> stale;
    store_.take_stale(stale);
    for (const std::string& body : stale)
        out_.send_text(body);
    std::string summary = counts_text();
    progress_.end(summary);
    if (store_.left_out() != 0)
        out_.show(message_warning,
                  "diagpipe: " + counted(store_.left_out(), "more diagnostic", "more diagnostics") +
                      " left out (maxTotal " + std::to_string(settings_.max_total) + ")");
    const exit_info& how = ended_how_;
    unsigned long long total = errors_ + warnings_ + others_;
    std::string ending = how.signal != 0 ? "was killed by signal " + std::to_string(how.signal)
                                         : "ended with status " + std::to_string(how.status);
    if (how.signal == 0 && how.status == 127 && total == 0)
        out_.show(message_error, "diagpipe: the build command could not be run (status 127)");
    else if (how.signal != 0 && total == 0)
        out_.show(message_error, "diagpipe: the build " + ending + " and gave no diagnostics");
    else if (how.status != 0 && total == 0)
        out_.show(message_error, "diagpipe: the build failed with status " +
                                     std::to_string(how.status) + " and no diagnostics");
    else
        out_.log(message_info, "diagpipe: the build " + ending + ": " + summary);
    store_.release();
    give_back_free_memory();
}

std::string server::counts_text() const {
    return counted(errors_, "error", "errors") + ", " + counted(warnings_, "warning", "warnings") +
           ", " + counted(others_, "other message", "other messages") + " in " +
           counted(store_.files(), "file", "files");
}

} // namespace diagpipe::lsp
