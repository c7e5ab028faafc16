// JSON string literals from bytes that should be UTF-8.
#pragma once

#include "dump/output.h"

#include <string>
#include <string_view>

namespace diagpipe::dump {

// Puts s as a quoted JSON string.  Quotes, backslashes and control
// characters are escaped; a byte that does not belong to a well-formed UTF-8
// sequence becomes U+FFFD, one for each maximal ill-formed part.
void put_json_string(output& out, std::string_view s);
// The same, appended to a string.
void append_json_string(std::string& out, std::string_view s);

// Appends s to out with each maximal ill-formed part of UTF-8 replaced by
// U+FFFD, as put_json_string does.
void append_well_formed(std::string& out, std::string_view s);

} // namespace diagpipe::dump
