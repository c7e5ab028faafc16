// What a fuzz target does when a property breaks: say which, then abort so
// that libFuzzer (or the replay runner) keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace diagpipe::fuzz {

inline void require(bool holds, const char* property) {
    if (!holds) {
        (void)std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

} // namespace diagpipe::fuzz
