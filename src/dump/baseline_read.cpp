// A baseline read through a SAX handler: the log is never held whole, only
// the results' fingerprints, texts and places are kept, and nesting, token
// lengths and the number of runs and results are bounded, so that a file
// that is not a log diagpipe wrote is refused in bounded time and memory.

#include "dump/baseline_read.h"

#include "dump/echo.h"
#include "platform/host_io.h"

#include <nlohmann/json.hpp>

#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

namespace diagpipe::dump {

namespace {

constexpr std::size_t block_size = 65536;

// The source as a stream buffer for the parser, a block at a time.  Each
// block is scanned for what the parser would hold whole before the
// handler could refuse it: a string, a number or white space longer than
// baseline_max_token.
class bounded_buffer final : public std::streambuf {
  public:
    explicit bounded_buffer(const baseline_source& read)
        : read_(read), block_(new char[block_size]) {}

    // Why the input stopped early: a failed read or an overlong token;
    // empty when it ended.
    const std::string& stopped() const { return stopped_; }
    unsigned long long offset() const { return offset_; }

  protected:
    int_type underflow() override {
        if (!stopped_.empty())
            return traits_type::eof();
        io_result rd;
        do {
            rd = read_(reinterpret_cast<unsigned char*>(block_.get()), block_size);
        } while (rd.status == io_status::interrupted);
        if (rd.status == io_status::failed) {
            stopped_ = error_text(rd.error);
            return traits_type::eof();
        }
        if (rd.count == 0)
            return traits_type::eof();
        if (!scan(rd.count))
            return traits_type::eof();
        setg(block_.get(), block_.get(), block_.get() + rd.count);
        return traits_type::to_int_type(block_[0]);
    }

  private:
    // Counts the bytes since the last token boundary: a structural
    // character outside a string, or a string's quotes.
    bool scan(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++offset_) {
            char c = block_[i];
            if (in_string_) {
                if (escaped_)
                    escaped_ = false;
                else if (c == '\\')
                    escaped_ = true;
                else if (c == '"')
                    in_string_ = false, run_ = 0;
            } else if (c == '"') {
                in_string_ = true;
                run_ = 0;
            } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
                run_ = 0;
            }
            if (++run_ > baseline_max_token) {
                stopped_ = "more than " + std::to_string(baseline_max_token >> 20) +
                           " MiB of one token or of white space at byte " +
                           std::to_string(offset_ + 1 - baseline_max_token);
                return false;
            }
        }
        return true;
    }

    const baseline_source& read_;
    std::unique_ptr<char[]> block_;
    std::string stopped_;
    unsigned long long offset_ = 0;
    std::size_t run_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

using json = nlohmann::json;

// Follows where the parser is by the keys on the way from the root
// ("#" for an array's element), and keeps what a result says.
class baseline_handler final : public nlohmann::json_sax<json> {
  public:
    explicit baseline_handler(baseline& into) : into_(into) {}

    // Why the log was refused; empty while it is not.
    std::string refused;
    bool saw_root = false;

    bool null() override { return value(); }
    bool boolean(bool /*val*/) override { return value(); }
    bool number_integer(number_integer_t val) override {
        return val < 0 ? value() : number(static_cast<unsigned long long>(val));
    }
    bool number_unsigned(number_unsigned_t val) override { return number(val); }
    bool number_float(number_float_t /*val*/, const string_t& /*s*/) override { return value(); }
    bool binary(binary_t& /*val*/) override { return value(); }

    bool string(string_t& val) override {
        if (!value())
            return false;
        if (at({"version"})) {
            version_ = val;
        } else if (at({"runs", "#", "tool", "driver", "name"})) {
            tool_ = cut_utf8(val, 64);
        } else if (in_result()) {
            std::size_t d = path_.size();
            std::string_view name = path_.back();
            if (d == 5 && name == "baselineState") {
                absent_ = val == "absent";
            } else if (d == 6 && path_[4] == "partialFingerprints") {
                if (name == fingerprint_key) {
                    have_fingerprint_ = parse_fingerprint(val, fingerprint_);
                    if (!have_fingerprint_)
                        return refuse("a " + std::string(fingerprint_key) +
                                      " fingerprint that is not 16 lower-case hex digits: '" +
                                      echoed(cut_utf8(val, 40)) + "'");
                } else if (name.starts_with("diagpipe/")) {
                    other_version_ = cut_utf8(name, 40);
                }
            } else if (d == 6 && path_[4] == "message" && name == "text") {
                text_ = cut_utf8(val, baseline_max_text);
            } else if (first_location() && d == 9 && path_[7] == "artifactLocation") {
                if (name == "uri")
                    uri_ = cut_utf8(val, baseline_max_uri);
                else if (name == "uriBaseId")
                    under_root_ = val == "SRCROOT";
            }
        }
        return true;
    }

    bool start_object(std::size_t /*elements*/) override { return open(""); }
    bool start_array(std::size_t /*elements*/) override { return open("#"); }

    bool key(string_t& val) override {
        // A key longer than any that is looked for is kept cut: it matches none.
        path_.back() = cut_utf8(val, 64);
        return true;
    }

    bool end_array() override {
        path_.pop_back();
        return true;
    }

    bool end_object() override {
        path_.pop_back();
        if (at({"runs", "#", "results", "#"}) && !end_result())
            return false;
        return !at({"runs", "#"}) || end_run();
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& /*ex*/) override {
        if (refused.empty()) {
            position_ = position;
            last_token_ = last_token;
        }
        return false;
    }

    // The last checks, once the whole log is read.
    bool end_log() {
        if (version_ != "2.1.0")
            return refuse("not a SARIF 2.1.0 log (no \"version\": \"2.1.0\")");
        if (!saw_runs_)
            return refuse("not a SARIF log (no \"runs\")");
        return true;
    }

    std::size_t error_position() const { return position_; }
    const std::string& last_token() const { return last_token_; }

  private:
    bool refuse(std::string why) {
        if (refused.empty())
            refused = std::move(why);
        return false;
    }

    // A scalar value in place of a container: the root must be an object.
    bool value() {
        if (path_.empty())
            return refuse("not a SARIF log (not a JSON object)");
        return true;
    }

    bool number(unsigned long long val) {
        if (!value())
            return false;
        if (in_result() && first_location() && path_.size() == 9 && path_[7] == "region") {
            std::uint32_t n = val > 0xFFFFFFFFULL ? 0 : static_cast<std::uint32_t>(val);
            if (path_.back() == "startLine")
                line_ = n;
            else if (path_.back() == "startColumn")
                column_ = n;
        }
        return true;
    }

    // A container opens at the path so far; below it, its keys.
    bool open(std::string_view below) {
        if (path_.size() >= baseline_max_depth)
            return refuse("nested more than " + std::to_string(baseline_max_depth) +
                          " levels deep: not a log diagpipe wrote");
        bool root_object = path_.empty() && below.empty();
        if (path_.empty() && !root_object)
            return refuse("not a SARIF log (not a JSON object)");
        saw_root = true;
        if (at({"runs"})) {
            saw_runs_ = true;
        } else if (at({"runs", "#"})) {
            if (++runs_ > baseline_max_runs)
                return refuse("more than " + std::to_string(baseline_max_runs) + " runs");
            tool_.clear();
            run_results_ = 0;
        } else if (at({"runs", "#", "results", "#"})) {
            start_result();
        } else if (in_result() && path_.size() == 6 && path_[4] == "locations") {
            ++locations_;
        }
        path_.emplace_back(below);
        return true;
    }

    void start_result() {
        have_fingerprint_ = false;
        absent_ = false;
        other_version_.clear();
        text_.clear();
        uri_.clear();
        under_root_ = false;
        line_ = 0;
        column_ = 0;
        locations_ = 0;
    }

    bool end_result() {
        // A result that an earlier comparison found gone is no longer in
        // the code: it is not part of what comes next.
        if (absent_)
            return true;
        // The bound is on what is kept; a fixed result costs nothing.
        if (++run_results_ > baseline_max_results)
            return refuse("more than " + std::to_string(baseline_max_results) +
                          " results in a run");
        if (!have_fingerprint_) {
            if (!other_version_.empty())
                return refuse("its fingerprints are " + echoed(other_version_) +
                              ", and this diagpipe compares " + std::string(fingerprint_key) +
                              ": take a new baseline with this diagpipe");
            return refuse("a result without a " + std::string(fingerprint_key) +
                          " fingerprint: not a log diagpipe wrote");
        }
        into_.add(fingerprint_, text_, uri_, under_root_, line_, column_);
        return true;
    }

    bool end_run() {
        if (tool_ != "diagpipe")
            return refuse(tool_.empty() ? "a run of no named tool: not a log diagpipe wrote"
                                        : "a log of " + echoed(tool_) + ", not of diagpipe");
        return true;
    }

    // Whether the path is the one given, key by key from the root.
    bool at(std::initializer_list<std::string_view> keys) const {
        if (path_.size() != keys.size())
            return false;
        std::size_t i = 0;
        for (std::string_view k : keys) {
            if (path_[i++] != k)
                return false;
        }
        return true;
    }

    // Inside a result of a run: runs, #, results, # and more.
    bool in_result() const {
        return path_.size() >= 5 && path_[0] == "runs" && path_[1] == "#" &&
               path_[2] == "results" && path_[3] == "#";
    }

    // Inside the result's first location.
    bool first_location() const {
        return path_.size() >= 7 && path_[4] == "locations" && locations_ == 1 &&
               path_[6] == "physicalLocation";
    }

    baseline& into_;
    std::vector<std::string> path_;
    std::string version_;
    std::string tool_;
    bool saw_runs_ = false;
    std::size_t runs_ = 0;
    std::size_t run_results_ = 0;
    // The result being read.
    bool have_fingerprint_ = false;
    std::uint64_t fingerprint_ = 0;
    bool absent_ = false;
    std::string other_version_;
    std::string text_;
    std::string uri_;
    bool under_root_ = false;
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
    std::size_t locations_ = 0;
    std::size_t position_ = 0;
    std::string last_token_;
};

} // namespace

bool read_baseline(const baseline_source& read, baseline& into, std::string& error) {
    bounded_buffer buffer(read);
    std::istream in(&buffer);
    baseline_handler handler(into);
    bool parsed = json::sax_parse(in, &handler, json::input_format_t::json, true);
    if (!buffer.stopped().empty()) {
        error = buffer.stopped();
        return false;
    }
    if (!handler.refused.empty()) {
        error = handler.refused;
        return false;
    }
    if (!parsed) {
        std::size_t at = handler.error_position();
        if (!handler.saw_root && buffer.offset() == 0)
            error = "empty: not a SARIF log";
        else if (buffer.offset() + 1 <= at)
            error =
                "cut short at byte " + std::to_string(buffer.offset()) + ": not a whole SARIF log";
        else
            error = "not JSON (at byte " + std::to_string(at) + "): not a SARIF log";
        return false;
    }
    if (handler.end_log())
        return true;
    error = handler.refused;
    return false;
}

bool read_baseline_file(const std::string& path, baseline& into, std::string& error) {
    int code = 0;
    int fd = open_input(path, code);
    if (fd < 0) {
        error = echoed(path) + ": " + error_text(code);
        return false;
    }
    baseline_source source = [fd](unsigned char* buf, std::size_t n) {
        return read_some(fd, buf, n);
    };
    bool read = read_baseline(source, into, error);
    close_input(fd);
    if (!read)
        error = echoed(path) + ": " + error;
    return read;
}

} // namespace diagpipe::dump
