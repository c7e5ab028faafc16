#!/bin/sh
# Builds the three .debs (the programs, the shared reader library and its
# development files), checks them with lintian (no error, no warning),
# installs them on this machine, runs the installed programs on a shipped
# example, builds the example host against the installed packages (CMake
# and pkg-config), and checks every installed manual page with mandoc.
# Needs root for dpkg -i; removes the packages again at the end.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
cpack --preset release
debs=""
for name in diagpipe libdiagpipe-reader0 libdiagpipe-reader-dev; do
    debs="$debs build/release/${name}_0.2.0_$(dpkg --print-architecture).deb"
done

# lintian refuses nothing as root but says so; only E: and W: lines count.
# shellcheck disable=SC2086 # the list of packages is meant to split
findings=$(lintian --tag-display-limit 0 $debs 2>&1 | grep -E '^[EW]: ' || true)
[ -z "$findings" ] || {
    echo "$findings" >&2
    echo "lintian: errors or warnings on $debs" >&2
    exit 1
}

# shellcheck disable=SC2086
dpkg -i $debs
work=$(mktemp -d)
trap 'rm -rf "$work"; dpkg -r libdiagpipe-reader-dev libdiagpipe-reader0 diagpipe >/dev/null' EXIT
# The development package needs the library of the same version.
dpkg-deb -f build/release/libdiagpipe-reader-dev_*.deb Depends | grep -qx 'libdiagpipe-reader0 (= 0.2.0)'

# The example host, against the installed packages: the shared library.
cmake -S examples/host -B "$work/cmake-build" -G Ninja >/dev/null
cmake --build "$work/cmake-build" >/dev/null
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc-host" examples/host/host.c $(pkg-config --cflags --libs diagpipe)
pkg-config --variable=includedir diagpipe | grep -qx /usr/include
/usr/bin/diagpipe <examples/location-first.txt >"$work/stream.bin"
/usr/bin/diagpipe-dump "$work/stream.bin" >"$work/expected.txt"
for host in "$work/cmake-build/host" "$work/pc-host"; do
    ldd "$host" | grep -qE 'libdiagpipe-reader.so.0 => /(usr/)?lib/' ||
        { echo "$host does not use the installed shared library" >&2; exit 1; }
    "$host" "$work/stream.bin" | cmp - "$work/expected.txt"
done
# Statically, with the shared library beside the archive as the -dev
# package installs them: through pkg-config's diagpipe-static and the CMake
# package's diagpipe::reader_static, the host needs no reader at run time.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc-static-host" examples/host/host.c \
    $(pkg-config --cflags --libs diagpipe-static)
cmake -S examples/host -B "$work/static-build" -G Ninja -DDIAGPIPE_HOST_STATIC=ON >/dev/null
cmake --build "$work/static-build" >/dev/null
[ -f "$(pkg-config --variable=libdir diagpipe)/libdiagpipe-reader.so" ]
for host in "$work/pc-static-host" "$work/static-build/host"; do
    if readelf -d "$host" | grep NEEDED | grep -q diagpipe; then
        echo "$host: a static link that needs the shared library" >&2
        exit 1
    fi
    "$host" "$work/stream.bin" | cmp - "$work/expected.txt"
done
pkg-config --variable=prefix diagpipe | grep -qx /usr
out=$(/usr/bin/diagpipe </dev/null | od -An -tx1 | tr -d ' \n')
[ "$out" = 5a5123504950234f4b007f ] || {
    echo "installed diagpipe: wrong empty stream: $out" >&2
    exit 1
}
/usr/bin/diagpipe <examples/location-first.txt | /usr/bin/diagpipe-dump >build/release/installed.txt
grep -qx 'io.asm:7:1: error E105: operand size mismatch (expected 16-bit, got 8-bit)' \
    build/release/installed.txt
/usr/bin/diagpipe-dump --version
/usr/bin/diagpipe-lsp --version
# diagpipe-run as installed: the log through, the installed filter's stream
# and a text report, with the build's status.
status=0
/usr/bin/diagpipe-run --stream "$work/run.bin" --text "$work/run.txt" -- \
    sh -c 'cat examples/location-first.txt; exit 6' >"$work/run.log" || status=$?
[ $status -eq 6 ] || { echo "installed diagpipe-run: status $status, not the build's 6" >&2; exit 1; }
cmp "$work/run.log" examples/location-first.txt
cmp "$work/run.bin" "$work/stream.bin"
cmp "$work/run.txt" "$work/expected.txt"
[ -f /usr/include/diagpipe/reader.h ] || { echo "the package lacks diagpipe/reader.h" >&2; exit 1; }
for page in diagpipe diagpipe-dump diagpipe-run diagpipe-lsp diagpipe_reader diagpipe_reader_new \
    diagpipe_reader_next; do
    warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || {
        echo "man $page: $warnings" >&2
        exit 1
    }
done
for page in diagpipe diagpipe-dump diagpipe-run diagpipe-lsp; do
    MANWIDTH=80 man "$page" | grep -q 'EXIT STATUS'
done
# mandoc checks the installed pages, where their cross-references resolve
# once its database knows them.
makewhatis /usr/share/man
for page in /usr/share/man/man1/diagpipe.1.gz /usr/share/man/man1/diagpipe-dump.1.gz \
    /usr/share/man/man1/diagpipe-lsp.1.gz /usr/share/man/man1/diagpipe-run.1.gz \
    /usr/share/man/man3/diagpipe_reader.3.gz; do
    lint=$(mandoc -T lint "$page" 2>&1 || true)
    [ -z "$lint" ] || {
        echo "$lint" >&2
        exit 1
    }
done
for doc in diagpipe libdiagpipe-reader0 libdiagpipe-reader-dev; do
    [ -f /usr/share/doc/$doc/copyright ] && [ -f /usr/share/doc/$doc/changelog.gz ]
done
# Every function's page is the library's.
MANWIDTH=80 man diagpipe_reader_feed | grep -q 'DIAGPIPE_READER'

echo "package check passed"
