// The platform layer for Windows, over the C runtime's low-level I/O.

#include "platform/win32_platform.h"

#include "platform/memory_probe.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace diagpipe {

namespace {

constexpr int input_fd = 0;
constexpr int output_fd = 1;

unsigned int clamp_count(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned int>(n);
}

} // namespace

win32_platform::win32_platform() {
    (void)_setmode(input_fd, _O_BINARY);
}

// The stream's bytes must reach the host unchanged: no LF becomes CR LF.
void win32_platform::set_output_binary() {
    (void)_setmode(output_fd, _O_BINARY);
}

std::size_t win32_platform::free_memory(std::size_t cap) {
    return largest_block(cap);
}

io_result win32_platform::read_input(unsigned char* buf, std::size_t n) {
    return io_result_from(_read(input_fd, buf, clamp_count(n)));
}

// A pipe says how many bytes wait in it; anything else (a console, a
// failure to ask) is taken as ready, and the read decides.
bool win32_platform::input_ready() {
    auto h =
        reinterpret_cast<HANDLE>(_get_osfhandle(input_fd)); // NOLINT(performance-no-int-to-ptr)
    DWORD waiting = 0;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE)
        return true;
    if (PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) == 0)
        return true; // a closed pipe: the read gives its end at once
    return waiting != 0;
}

bool win32_platform::seek_input(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX))
        return false;
    return _lseeki64(input_fd, static_cast<long long>(offset), SEEK_SET) != -1;
}

bool win32_platform::seek_output_end() {
    return _lseeki64(output_fd, 0, SEEK_END) != -1;
}

io_result win32_platform::write_output(const unsigned char* buf, std::size_t n) {
    return io_result_from(_write(output_fd, buf, clamp_count(n)));
}

const char* win32_platform::environment(const char* name) {
    return std::getenv(name);
}

void win32_platform::write_error(const char* text) {
    (void)_write(2, text, clamp_count(std::strlen(text)));
}

} // namespace diagpipe
