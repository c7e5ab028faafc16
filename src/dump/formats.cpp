// The forms diagpipe-dump shows a message stream in, written as it goes.

#include "dump/formats.h"

#include "dump/json_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace diagpipe::dump {

namespace {

std::string_view text_of(const diagpipe_record& r) {
    return {r.text, r.length};
}

std::string_view file_of(const diagpipe_record& r) {
    return {r.file, r.file_length};
}

class text_formatter final : public formatter {
  public:
    void message(output& out, const diagpipe_record& r) override {
        out.put(file_of(r));
        out.put(':');
        out.put_number(r.line);
        out.put(':');
        out.put_number(r.column);
        out.put(": ");
        out.put(text_of(r));
        out.put('\n');
    }
};

// Converts names and texts into scratch strings that keep their room.
class converting_formatter : public formatter {
  protected:
    explicit converting_formatter(const to_utf8& enc) : enc_(enc) {}
    std::string_view utf8(std::string_view bytes, std::string& scratch) {
        if (enc_.keeps_bytes())
            return bytes;
        scratch.clear();
        enc_.convert(bytes, scratch);
        return scratch;
    }
    std::string file_;
    std::string text_;

  private:
    const to_utf8& enc_;
};

class jsonl_formatter final : public converting_formatter {
  public:
    explicit jsonl_formatter(const to_utf8& enc) : converting_formatter(enc) {}
    void message(output& out, const diagpipe_record& r) override {
        out.put("{\"file\":");
        put_json_string(out, utf8(file_of(r), file_));
        out.put(",\"line\":");
        out.put_number(r.line);
        out.put(",\"column\":");
        out.put_number(r.column);
        out.put(",\"message\":");
        put_json_string(out, utf8(text_of(r), text_));
        out.put("}\n");
    }
};

// The log's head, then each result as its message arrives, then the tail;
// objects are indented by two spaces a level, as SARIF viewers show them.
class sarif_formatter final : public converting_formatter {
  public:
    explicit sarif_formatter(const to_utf8& enc) : converting_formatter(enc) {}

    void begin(output& out) override {
        out.put("{\n"
                "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
                "  \"version\": \"2.1.0\",\n"
                "  \"runs\": [\n"
                "    {\n"
                "      \"results\": [");
    }

    void message(output& out, const diagpipe_record& r) override {
        std::string_view text = utf8(text_of(r), text_);
        out.put(first_ ? "\n" : ",\n");
        first_ = false;
        out.put("        {\n");
        std::string_view level = result_level(text);
        if (!level.empty()) {
            out.put("          \"level\": \"");
            out.put(level);
            out.put("\",\n");
        }
        out.put("          \"message\": {\n"
                "            \"text\": ");
        put_json_string(out, text);
        out.put("\n"
                "          },\n"
                "          \"locations\": [\n"
                "            {\n"
                "              \"physicalLocation\": {\n"
                "                \"artifactLocation\": {\n"
                "                  \"uri\": ");
        // Messages come in runs of one file: its URI is made once a run.
        if (uri_file_ != file_of(r) || first_uri_) {
            uri_file_.assign(file_of(r));
            uri_ = artifact_uri(std::string(utf8(file_of(r), file_)));
            first_uri_ = false;
        }
        put_json_string(out, uri_);
        out.put("\n"
                "                },\n"
                "                \"region\": {\n"
                "                  \"startLine\": ");
        out.put_number(r.line);
        out.put(",\n"
                "                  \"startColumn\": ");
        out.put_number(r.column);
        out.put("\n"
                "                }\n"
                "              }\n"
                "            }\n"
                "          ]\n"
                "        }");
    }

    void finish(output& out, const diagpipe_defect* /*defect*/) override {
        out.put(first_ ? "],\n" : "\n      ],\n");
        out.put("      \"tool\": {\n"
                "        \"driver\": {\n"
                "          \"name\": \"diagpipe\"\n"
                "        }\n"
                "      }\n"
                "    }\n"
                "  ]\n"
                "}\n");
    }

  private:
    bool first_ = true;
    bool first_uri_ = true;
    std::string uri_file_; // the file whose URI uri_ is
    std::string uri_;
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

std::string_view result_level(std::string_view text) {
    if (text.starts_with("error"))
        return "error";
    if (text.starts_with("warning"))
        return "warning";
    return {};
}

} // namespace diagpipe::dump
