#!/bin/sh
# Installs the project into a temporary prefix and builds the example host
# against the installed package, once through CMake and once through
# pkg-config; both must print what diagpipe-dump prints for the examples,
# and report a cut stream as diagpipe-dump does, run as built (no
# LD_LIBRARY_PATH: the prefix lies outside the loader's paths).  The install
# holds none of the Debian packages' own files.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
# A second prefix from the same build: each install's pkg-config files name
# their own prefix.
cmake --install build/release --prefix "$work/other" >/dev/null
for p in "$prefix" "$work/other"; do
    for module in diagpipe diagpipe-static; do
        pc_file=$(find "$p" -name "$module.pc")
        got=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --variable=prefix "$module")
        [ "$got" = "$p" ] || {
            echo "$pc_file names the prefix '$got', installed in '$p'" >&2
            exit 1
        }
    done
done

# Debian's changelog, copyright and lintian overrides are the packages'.
debian_files=$(find "$prefix" -path '*/lintian/*' -o -name changelog.gz -o -name copyright)
[ -z "$debian_files" ] || {
    echo "a plain install holds Debian's files: $debian_files" >&2
    exit 1
}
[ -f "$prefix/share/doc/diagpipe/LICENSE" ] || {
    echo "a plain install lacks the licence" >&2
    exit 1
}

cmake -S examples/host -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name diagpipe.pc)")
export PKG_CONFIG_PATH
pc="pkg-config"
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc-host" examples/host/host.c $($pc --cflags --libs diagpipe)
# A shared library outside the loader's paths: diagpipe.pc's rpath finds it
# for the pkg-config host, CMake's build rpath for the CMake one, with no
# LD_LIBRARY_PATH.
unset LD_LIBRARY_PATH
libdir=$($pc --variable=libdir diagpipe)
for host in "$work/cmake-build/host" "$work/pc-host"; do
    readelf -d "$host" | grep -E 'R(UN)?PATH' | grep -qF "$libdir" || {
        echo "$host: no rpath to $libdir" >&2
        exit 1
    }
    ldd "$host" | grep -qF "$libdir/libdiagpipe-reader.so.0" || {
        echo "$host does not load the installed library from $libdir" >&2
        exit 1
    }
done
# The static library too, through the CMake package's reader_static.
cmake -S examples/host -B "$work/static-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DDIAGPIPE_HOST_STATIC=ON >/dev/null
cmake --build "$work/static-build" >/dev/null
# And through pkg-config's diagpipe-static, with the shared library beside
# the archive.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc-static-host" examples/host/host.c \
    $($pc --cflags --libs diagpipe-static)
for host in "$work/static-build/host" "$work/pc-static-host"; do
    if readelf -d "$host" | grep NEEDED | grep -q diagpipe; then
        echo "$host: the static host needs the shared library" >&2
        exit 1
    fi
done
# A host that asks for an older minor version of the same major version
# finds this one.
printf 'cmake_minimum_required(VERSION 3.16)\nproject(old C)\nfind_package(diagpipe 0.1 REQUIRED)\n' \
    >"$work/CMakeLists.txt"
cmake -S "$work" -B "$work/old-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null

checked=0
for input in examples/*.txt; do
    "$prefix/bin/diagpipe" <"$input" >"$work/stream.bin"
    "$prefix/bin/diagpipe-dump" "$work/stream.bin" >"$work/expected.txt"
    for host in "$work/cmake-build/host" "$work/pc-host" "$work/static-build/host" \
        "$work/pc-static-host"; do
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
