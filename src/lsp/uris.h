// File names and file: URIs as the language server meets them: the paths
// of the URIs a client sends, and one normal form for every name it
// publishes, so that one file never goes out under two URIs.
#pragma once

#include <string>
#include <string_view>

namespace diagpipe::lsp {

// The path of a file: URI, percent-decoded (a '+' stays a plus); empty
// for any other URI.  file:///C:/x is C:/x.
std::string uri_path(std::string_view uri);

// Whether a name is absolute: it begins with '/' or '\', or a drive.
bool is_absolute_name(std::string_view name);

// An absolute name with '\' taken for '/', repeated slashes and "."
// dropped, and each ".." taking away the component before it (never the
// root or the drive).  Other names come back with only their slashes made
// forward ones.
std::string normal_name(std::string_view name);

// The file: URI of an absolute name, in its normal form.
std::string file_uri(std::string_view absolute_name);

} // namespace diagpipe::lsp
