// Code-page conversion to UTF-8 through iconv.

#include "dump/encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace diagpipe::dump {

namespace {

// iconv_open reports failure as (iconv_t)-1.
const iconv_t no_descriptor = reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)

bool is_utf8_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "utf-8" || name == "utf8";
}

} // namespace

std::unique_ptr<to_utf8> to_utf8::open(const std::string& name, std::string& error) {
    if (is_utf8_name(name))
        return std::unique_ptr<to_utf8>(new to_utf8(nullptr));
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == no_descriptor) {
        error = "unknown encoding '" + name + "'";
        return nullptr;
    }
    return std::unique_ptr<to_utf8>(new to_utf8(cd));
}

to_utf8::~to_utf8() {
    if (cd_ != nullptr)
        iconv_close(static_cast<iconv_t>(cd_));
}

std::string to_utf8::convert(std::string_view bytes) const {
    if (cd_ == nullptr)
        return std::string(bytes);
    auto cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // start from the initial state

    std::string out;
    char buf[1024];
    // iconv's input pointer is not const in its POSIX signature.
    char* from = const_cast<char*>(bytes.data());
    std::size_t from_left = bytes.size();
    while (from_left > 0) {
        char* to = buf;
        std::size_t to_left = sizeof buf;
        std::size_t rc = iconv(cd, &from, &from_left, &to, &to_left);
        out.append(buf, static_cast<std::size_t>(to - buf));
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A byte the code page does not map, or a sequence cut off at the end.
        out += "\xEF\xBF\xBD";
        ++from;
        --from_left;
    }
    return out;
}

} // namespace diagpipe::dump
