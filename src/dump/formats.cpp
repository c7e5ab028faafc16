// The forms diagpipe-dump shows a message stream in.

#include "dump/formats.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace diagpipe::dump {

namespace {

// Keys stay in the order written, as SARIF readers show them.
using json = nlohmann::ordered_json;

std::string dumped(const json& j, int indent = -1) {
    // Bytes that are not UTF-8 become U+FFFD rather than an exception.
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

class text_formatter final : public formatter {
  public:
    void message(std::string& out, const std::string& file, const reader::record& r) override {
        out += file;
        out += ':' + std::to_string(r.line) + ':' + std::to_string(r.column) + ": ";
        out += r.text;
        out += '\n';
    }
};

class jsonl_formatter final : public formatter {
  public:
    explicit jsonl_formatter(const to_utf8& enc) : enc_(enc) {}
    void message(std::string& out, const std::string& file, const reader::record& r) override {
        json j = {{"file", enc_.convert(file)},
                  {"line", r.line},
                  {"column", r.column},
                  {"message", enc_.convert(r.text)}};
        out += dumped(j);
        out += '\n';
    }

  private:
    const to_utf8& enc_;
};

class sarif_formatter final : public formatter {
  public:
    explicit sarif_formatter(const to_utf8& enc) : enc_(enc), results_(json::array()) {}

    void message(std::string&, const std::string& file, const reader::record& r) override {
        std::string text = enc_.convert(r.text);
        json region = {{"startLine", r.line}, {"startColumn", r.column}};
        json location = {{"physicalLocation",
                          {{"artifactLocation", {{"uri", artifact_uri(enc_.convert(file))}}},
                           {"region", region}}}};
        json result = {{"message", {{"text", text}}}, {"locations", json::array({location})}};
        std::string level = result_level(text);
        if (!level.empty())
            result["level"] = level;
        results_.push_back(std::move(result));
    }

    void finish(std::string& out) override {
        json log = {
            {"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
            {"version", "2.1.0"},
            {"runs", json::array({{{"tool", {{"driver", {{"name", "diagpipe"}}}}},
                                   {"results", std::move(results_)}}})},
        };
        out += dumped(log, 2);
        out += '\n';
    }

  private:
    const to_utf8& enc_;
    json results_;
};

bool is_uri_char(unsigned char c) {
    return std::isalnum(c) != 0 || std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

} // namespace

std::unique_ptr<formatter> make_formatter(output_format format, const to_utf8& encoding) {
    switch (format) {
    case output_format::jsonl:
        return std::make_unique<jsonl_formatter>(encoding);
    case output_format::sarif:
        return std::make_unique<sarif_formatter>(encoding);
    case output_format::text:
        break;
    }
    return std::make_unique<text_formatter>();
}

std::string artifact_uri(const std::string& utf8_name) {
    std::string uri;
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    if (utf8_name.size() >= 3 && letter(utf8_name[0]) && utf8_name[1] == ':' &&
        (utf8_name[2] == '\\' || utf8_name[2] == '/'))
        uri = "file:///";
    for (unsigned char c : utf8_name) {
        if (c == '\\') {
            uri += '/';
        } else if (c != 0 && c < 0x80 && is_uri_char(c)) {
            uri += static_cast<char>(c);
        } else {
            char buf[4];
            (void)std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        }
    }
    return uri;
}

std::string result_level(const std::string& text) {
    if (text.rfind("error", 0) == 0)
        return "error";
    if (text.rfind("warning", 0) == 0)
        return "warning";
    return {};
}

} // namespace diagpipe::dump
