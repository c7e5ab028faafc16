#!/bin/sh
# Cross-builds for Windows with MinGW-w64, runs the test suite under Wine,
# and checks that the Windows filter writes the same bytes as the Linux one
# (build/dev, built first if missing) on the examples and the fuzz seeds.
set -eu
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/wineprefix"
mkdir -p "$WINEPREFIX"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# One server for the whole run, with Wine's services started here, their
# output going nowhere: each test would otherwise start its own, and the
# services, inheriting a test's output, would keep ctest waiting for it.
"$wineserver" -p </dev/null >/dev/null 2>&1 || true # may be running already
trap '"$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1

cmake --workflow --preset windows

[ -x build/dev/diagpipe ] || { cmake --preset dev >/dev/null && cmake --build --preset dev --target diagpipe; }
compared=0
for input in examples/*.txt fuzz/corpus/filter/*; do
    build/dev/diagpipe <"$input" >build/windows/linux.bin
    "$wine" build/windows/diagpipe.exe <"$input" >build/windows/windows.bin
    cmp build/windows/linux.bin build/windows/windows.bin || {
        echo "Windows and Linux streams differ for $input" >&2
        exit 1
    }
    compared=$((compared + 1))
done
echo "windows check passed: same bytes as Linux on $compared inputs"
