#!/bin/sh
# clang-tidy and cppcheck over the project's code; any finding fails.
# Needs the compile database of a configured build (default: build/dev).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/dev}
[ -f "$build/compile_commands.json" ] || cmake --preset dev >/dev/null

# Unit tests are left out of clang-tidy: GoogleTest's macros trip checks
# that are meant for product code.
# The Windows sources (*_win32.cpp) are checked by the Windows build alone: they need the
# MinGW-w64 headers.
files="$(ls src/*/*.cpp src/main.cpp fuzz/*.cpp tests/support/*.cpp | grep -v win32) src/reader/reader.c"
echo "clang-tidy: $(echo "$files" | wc -l) files"
# shellcheck disable=SC2086
clang-tidy -p "$build" --quiet $files

echo "cppcheck"
cppcheck --std=c++20 --enable=warning,performance,portability,style \
    --suppress=useStlAlgorithm --inline-suppr --error-exitcode=1 --quiet \
    -I src -I tests src fuzz tests/support
echo "static checks passed"
