// What the forms' own files share behind make_formatter: each form's maker,
// and the base of the forms that write UTF-8, which converts names and texts.
#pragma once

#include "dump/encoding.h"
#include "dump/formats.h"
#include "dump/json_text.h"

#include <memory>
#include <string>
#include <string_view>

namespace diagpipe::dump {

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
    // The same, and well-formed: invalid sequences become U+FFFD.
    std::string_view well_formed(std::string_view bytes, std::string& scratch) {
        if (!enc_.keeps_bytes())
            return utf8(bytes, scratch); // conversion gives well-formed UTF-8
        scratch.clear();
        append_well_formed(scratch, bytes);
        return scratch;
    }
    std::string file_;
    std::string text_;

  private:
    const to_utf8& enc_;
};

// The encoding must outlive each formatter.
std::unique_ptr<formatter> make_text_formatter(bool color);
std::unique_ptr<formatter> make_jsonl_formatter(const to_utf8& encoding);
std::unique_ptr<formatter> make_sarif_formatter(const to_utf8& encoding,
                                                const form_options& options);
std::unique_ptr<formatter> make_github_formatter(const to_utf8& encoding, plain_level plain);
std::unique_ptr<formatter> make_gitlab_formatter(const to_utf8& encoding, plain_level plain);
std::unique_ptr<formatter> make_junit_formatter(const to_utf8& encoding, plain_level plain);

} // namespace diagpipe::dump
