// Code-page conversion to UTF-8 through iconv.

#include "platform/code_page.h"

#include <cerrno>
#include <cstdlib>
#include <iconv.h>

namespace diagpipe {

namespace {

constexpr std::size_t module_room = 1 << 20;

// iconv_open reports failure as (iconv_t)-1.
const iconv_t no_descriptor = reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)

class iconv_converter final : public code_page_converter {
  public:
    explicit iconv_converter(iconv_t cd) : cd_(cd) {}
    ~iconv_converter() override { (void)iconv_close(cd_); }
    iconv_converter(const iconv_converter&) = delete;
    iconv_converter& operator=(const iconv_converter&) = delete;

    void to_utf8(std::string_view bytes, std::string& out) override { (void)convert(bytes, out); }

    // A multibyte code page leaves some lone byte incomplete.
    bool single_byte() override {
        std::string ignored;
        for (int b = 1; b < 256; ++b) {
            char c = static_cast<char>(b);
            if (convert({&c, 1}, ignored) == EINVAL)
                return false;
        }
        return true;
    }

  private:
    // Returns the errno of the last byte or sequence that could not be
    // converted (EILSEQ unmapped, EINVAL cut off at the end), else 0.
    int convert(std::string_view bytes, std::string& out) {
        (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr); // the initial state
        int last_error = 0;
        char buf[512];
        // iconv's input pointer is not const in its POSIX signature.
        char* from = const_cast<char*>(bytes.data());
        std::size_t from_left = bytes.size();
        while (from_left > 0) {
            char* to = buf;
            std::size_t to_left = sizeof buf;
            std::size_t rc = iconv(cd_, &from, &from_left, &to, &to_left);
            int error = errno;
            out.append(buf, static_cast<std::size_t>(to - buf));
            if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            out += "\xEF\xBF\xBD";
            last_error = error;
            ++from;
            --from_left;
        }
        // Flush a stateful code page's pending output.
        char* to = buf;
        std::size_t to_left = sizeof buf;
        if (iconv(cd_, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1))
            out.append(buf, static_cast<std::size_t>(to - buf));
        return last_error;
    }

    iconv_t cd_;
};

} // namespace

std::unique_ptr<code_page_converter> open_code_page(unsigned number, const std::string& name,
                                                    bool& out_of_memory) {
    std::string system_name = number != 0 ? "CP" + std::to_string(number) : name;
    iconv_t cd = iconv_open("UTF-8", system_name.c_str());
    if (cd == no_descriptor) {
        // iconv loads a module for most code pages, and a module that cannot
        // be mapped for want of memory reads as an unknown name (EINVAL).
        // Tell the two apart by asking for about what a module takes.
        out_of_memory = errno == ENOMEM;
        if (!out_of_memory) {
            void* room = std::malloc(module_room);
            out_of_memory = room == nullptr;
            std::free(room);
        }
        return nullptr;
    }
    return std::make_unique<iconv_converter>(cd);
}

} // namespace diagpipe
