#!/bin/sh
# Installs the project into a temporary prefix and builds the example host
# against the installed package, once through CMake and once through
# pkg-config; both must print what diagpipe-dump prints for the examples,
# and report a cut stream as diagpipe-dump does.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

cmake -S examples/host -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name diagpipe.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc-host" examples/host/host.c $(pkg-config --cflags --libs diagpipe)

checked=0
for input in examples/*.txt; do
    "$prefix/bin/diagpipe" <"$input" >"$work/stream.bin"
    "$prefix/bin/diagpipe-dump" "$work/stream.bin" >"$work/expected.txt"
    for host in "$work/cmake-build/host" "$work/pc-host"; do
        "$host" "$work/stream.bin" >"$work/got.txt"
        cmp "$work/expected.txt" "$work/got.txt" || {
            echo "$host on $input: output differs from diagpipe-dump" >&2
            exit 1
        }
        "$host" <"$work/stream.bin" >"$work/got-stdin.txt"
        cmp "$work/expected.txt" "$work/got-stdin.txt"
        status=0
        head -c 30 "$work/stream.bin" | "$host" >/dev/null 2>"$work/err.txt" || status=$?
        [ $status -eq 2 ] && grep -q 'cut short' "$work/err.txt" || {
            echo "$host: a cut stream gives status $status" >&2
            exit 1
        }
        checked=$((checked + 1))
    done
done
echo "host check passed: $checked runs of the example host built against the installed package"
