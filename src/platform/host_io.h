// Files and standard streams for the host-side programs: open an input,
// read and write raw bytes, and say what went wrong.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>

namespace diagpipe {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Opens path for reading as raw bytes; "-" is standard input.  Returns a
// descriptor, or -1 with the reason in error.
int open_input(const std::string& path, int& error);

// Closes what open_input opened; standard input stays open.
void close_input(int fd);

// Standard output carries bytes untranslated.
void set_binary_output();

// Standard input is read untranslated.
void set_binary_input();

// One raw read or write, repeated after an interruption and, for a
// non-blocking descriptor, once it is ready.
io_result read_some(int fd, unsigned char* buf, std::size_t n);
io_result write_some(int fd, const unsigned char* buf, std::size_t n);

// The system's words for an error number.
std::string error_text(int error);

} // namespace diagpipe
