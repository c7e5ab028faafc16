// The running build's diagnostics, held per file and published in slices.

#include "lsp/diagnostics.h"

#include "dump/formats.h"
#include "dump/json_text.h"

#include <algorithm>
#include <limits>

namespace diagpipe::lsp {

// Lengths are packed little-endian at one width for all lines, 1, 2 or 4 bytes, the least that
// fits the longest so far. For example, with width 1 holding 5 and 7, adding 300 widens to 2: 7
// moves to bytes 2–3, 5 to bytes 0–1, then 300 is pushed as 44, 1.
void diagnostic_store::source_lines::add(std::uint32_t length) {
    unsigned need = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 4;
    if (need > width_) {
        // Widened in place, from the last line back.
        std::size_t n = size();
        bytes_.resize(n * need);
        // Going backward matters: entry i moves to i*need, never below i*width_, so no entry is
        // overwritten before it is read.
        for (std::size_t i = n; i-- > 0;) {
            std::uint32_t v = 0;
            for (unsigned b = 0; b < width_; ++b)
                v |= std::uint32_t{bytes_[i * width_ + b]} << (8 * b);
            for (unsigned b = 0; b < need; ++b)
                bytes_[i * need + b] = static_cast<unsigned char>(v >> (8 * b));
        }
        width_ = need;
    }
    for (unsigned b = 0; b < width_; ++b)
        bytes_.push_back(static_cast<unsigned char>(length >> (8 * b)));
}

std::uint32_t diagnostic_store::source_lines::operator[](std::size_t i) const {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < width_; ++b)
        v |= std::uint32_t{bytes_[i * width_ + b]} << (8 * b);
    return v;
}

// published_ is kept across builds, so that take_stale can later empty the files the last build
// published and this one no longer names.
void diagnostic_store::start(std::size_t max_per_file, std::size_t max_total) {
    files_.clear();
    waiting_.clear();
    due_.clear();
    max_per_file_ = max_per_file;
    max_total_ = max_total;
    held_ = 0;
    left_out_ = 0;
}

void diagnostic_store::add(const std::string& uri, std::uint32_t line, std::uint32_t end_character,
                           severity level, std::string_view text) {
    auto [place, made] = files_.try_emplace(uri);
    (void)made;
    file_lists& f = place->second;
    // Once the total cap is reached, every further diagnostic is only counted, whatever its file.
    if (held_ >= max_total_) {
        ++left_out_;
        // A file named only past the cap is no file of this build's.
        if (f.items.empty() && f.left_out == 0 && !f.queued)
            files_.erase(place);
        return;
    }
    // Past the per-file cap a diagnostic is counted in f.left_out and is shown only through the
    // closing note publish_body adds.
    if (f.items.size() >= max_per_file_) {
        ++f.left_out;
    } else {
        // Text is cut to 65535 bytes so that its length fits the 16-bit field; text_at is its
        // offset into f.texts.
        text = text.substr(0, std::numeric_limits<std::uint16_t>::max());
        f.items.push_back({line, end_character, static_cast<std::uint32_t>(f.texts.size()),
                           static_cast<std::uint16_t>(text.size()),
                           static_cast<std::uint8_t>(level)});
        f.texts.append(text);
        ++held_;
    }
    // queued keeps a file in waiting_ or due_ at most once, however many diagnostics it gets
    // before it is published.
    if (!f.queued) {
        f.queued = true;
        waiting_.push_back(&*place);
    }
}

// Files that gain diagnostics after this wait for the next tick.
void diagnostic_store::begin_tick() {
    due_.insert(due_.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
}

void diagnostic_store::take_slice(std::size_t budget, std::vector<std::string>& bodies) {
    std::size_t taken = 0;
    // Each file costs its items plus one, so an empty file still uses budget. The budget is
    // checked before each file, so a slice may pass it: with budget 10, files of 8 and 5 items
    // take 9, then 15.
    while (!due_.empty() && taken < budget) {
        auto& [uri, f] = *due_.front();
        due_.pop_front();
        f.queued = false;
        bodies.push_back(publish_body(uri, f));
        taken += f.items.size() + 1;
        // A file published with nothing is no longer shown, so take_stale need not clear it.
        if (f.items.empty() && f.left_out == 0)
            published_.erase(uri);
        else
            published_.insert(uri);
    }
}

// Each published file absent from files_ gets an empty list, clearing it in the client.
void diagnostic_store::take_stale(std::vector<std::string>& bodies) {
    for (auto it = published_.begin(); it != published_.end();) {
        if (files_.find(*it) != files_.end()) {
            ++it;
            continue;
        }
        file_lists none;
        bodies.push_back(publish_body(*it, none));
        it = published_.erase(it);
    }
}

void diagnostic_store::release() {
    // Assigned afresh, as clear() keeps the buckets.
    files_ = {};
    waiting_ = {};
    due_ = {};
    held_ = 0;
}

std::string diagnostic_store::publish_body(const std::string& uri, const file_lists& f) const {
    std::string out =
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":)";
    dump::append_json_string(out, uri);
    out += R"(,"diagnostics":[)";
    // Every diagnostic of the build has a code, though it may be empty; the
    // note of those left out has none.
    auto item = [&](std::uint32_t line, std::uint32_t end, int level, bool with_code,
                    std::string_view code, std::string_view text) {
        // The array's '[' is the last character only before the first item, so every later item is
        // preceded by a comma.
        if (out.back() != '[')
            out += ',';
        std::string l = std::to_string(line);
        out += R"({"range":{"start":{"line":)" + l + R"(,"character":0},"end":{"line":)" + l +
               R"(,"character":)" + std::to_string(end) +
               "}},\"severity\":" + std::to_string(level);
        if (with_code) {
            out += ",\"code\":";
            dump::append_json_string(out, code);
        }
        out += R"(,"source":"diagpipe","message":)";
        dump::append_json_string(out, text);
        out += '}';
    };
    for (const held_item& d : f.items) {
        std::string_view text(f.texts.data() + d.text_at, d.text_length);
        item(d.line, d.end_character, d.level, true, dump::rule_id(text), text);
    }
    if (f.left_out != 0) {
        std::string more = std::to_string(f.left_out) +
                           (f.left_out == 1 ? " more diagnostic" : " more diagnostics") +
                           " of this file left out (maxPerFile " + std::to_string(max_per_file_) +
                           ")";
        item(0, 0, static_cast<int>(severity::information), false, {}, more);
    }
    out += "]}}";
    return out;
}

} // namespace diagpipe::lsp
