#!/bin/sh
# Builds the .deb, checks the .deb with lintian (no error, no
# warning), installs it on this machine, runs the installed programs on a
# shipped example, and checks every installed manual page with mandoc.
# Needs root for dpkg -i; removes the package again at the end.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
cpack --preset release
deb=$(ls build/release/diagpipe_*.deb)

# lintian refuses nothing as root but says so; only E: and W: lines count.
findings=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
[ -z "$findings" ] || {
    echo "$findings" >&2
    echo "lintian: errors or warnings on $deb" >&2
    exit 1
}

dpkg -i "$deb"
trap 'dpkg -r diagpipe >/dev/null' EXIT
out=$(/usr/bin/diagpipe </dev/null | od -An -tx1 | tr -d ' \n')
[ "$out" = 5a5123504950234f4b007f ] || {
    echo "installed diagpipe: wrong empty stream: $out" >&2
    exit 1
}
/usr/bin/diagpipe <examples/location-first.txt | /usr/bin/diagpipe-dump >build/release/installed.txt
grep -qx 'io.asm:7:1: error E105: operand size mismatch (expected 16-bit, got 8-bit)' \
    build/release/installed.txt
/usr/bin/diagpipe-dump --version
[ -f /usr/include/diagpipe/reader.h ] || { echo "the package lacks diagpipe/reader.h" >&2; exit 1; }
for page in diagpipe diagpipe-dump diagpipe_reader; do
    warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || {
        echo "man $page: $warnings" >&2
        exit 1
    }
done
for page in diagpipe diagpipe-dump; do
    MANWIDTH=80 man "$page" | grep -q 'EXIT STATUS'
done
# mandoc checks the installed pages, where their cross-references resolve
# once its database knows them.
makewhatis /usr/share/man
for page in /usr/share/man/man1/diagpipe.1.gz /usr/share/man/man1/diagpipe-dump.1.gz \
    /usr/share/man/man3/diagpipe_reader.3.gz; do
    lint=$(mandoc -T lint "$page" 2>&1 || true)
    [ -z "$lint" ] || {
        echo "$lint" >&2
        exit 1
    }
done
[ -f /usr/share/doc/diagpipe/copyright ] && [ -f /usr/share/doc/diagpipe/changelog.gz ]
echo "package check passed"
