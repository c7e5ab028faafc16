#!/bin/sh
# Cross-builds for Windows with MinGW-w64, runs the test suite under Wine,
# and checks that the Windows programs write the same bytes as the Linux ones
# (build/dev, built first if missing) on the examples and the fuzz seeds:
# the filter's stream, and diagpipe-dump's output in every form and encoding.
# diagpipe-run's log, stream and status through cmd /c are checked the same
# way.  Then packs the Windows .zip and checks that it holds the programs and
# the reader library, static and as a DLL.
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

[ -x build/dev/diagpipe ] && [ -x build/dev/diagpipe-dump ] ||
    { cmake --preset dev >/dev/null && cmake --build --preset dev --target diagpipe diagpipe-dump; }
compared=0
dumps=0
for input in examples/*.txt tests/odd-names.txt fuzz/corpus/filter/*; do
    build/dev/diagpipe <"$input" >build/windows/linux.bin
    "$wine" build/windows/diagpipe.exe <"$input" >build/windows/windows.bin
    cmp build/windows/linux.bin build/windows/windows.bin || {
        echo "Windows and Linux streams differ for $input" >&2
        exit 1
    }
    compared=$((compared + 1))
    for format in text jsonl sarif github; do
        for encoding in utf-8 latin1 cp437 cp850 850; do
            status=0
            build/dev/diagpipe-dump --format $format --encoding $encoding build/windows/linux.bin \
                >build/windows/linux.out 2>build/windows/linux.err || status=$?
            # Wine now and then fails to start a program (status 1, no
            # output at all); such a run is tried once more.
            for try in 1 2; do
                wstatus=0
                "$wine" build/windows/diagpipe-dump.exe --format $format --encoding $encoding \
                    build/windows/linux.bin >build/windows/windows.out 2>build/windows/windows.err ||
                    wstatus=$?
                [ $wstatus -eq 1 ] && [ ! -s build/windows/windows.out ] &&
                    [ ! -s build/windows/windows.err ] || break
            done
            [ $status -eq $wstatus ] && cmp -s build/windows/linux.out build/windows/windows.out || {
                echo "diagpipe-dump --format $format --encoding $encoding differs on Windows" \
                     "for $input (status $status, $wstatus)" >&2
                diff build/windows/linux.out build/windows/windows.out | head -5 >&2
                exit 1
            }
            dumps=$((dumps + 1))
        done
    done
done

# diagpipe-run through cmd /c: the log as the build wrote it, the stream
# Linux's diagpipe-run writes, and the build's status.
[ -x build/dev/diagpipe-run ] || cmake --build --preset dev --target diagpipe-run
runs=0
for input in examples/*.txt tests/odd-names.txt; do
    build/dev/diagpipe-run --no-github --stream build/windows/linux.bin -- cat "$input" >/dev/null
    status=0
    "$wine" build/windows/diagpipe-run.exe --no-github --stream build/windows/run.bin -- \
        cmd /c "type $(echo "$input" | tr / '\\') & exit 5" >build/windows/run.log || status=$?
    [ $status -eq 5 ] && cmp -s "$input" build/windows/run.log &&
        cmp -s build/windows/linux.bin build/windows/run.bin || {
        echo "diagpipe-run on Windows: status $status, or its log or stream differs, for $input" >&2
        exit 1
    }
    runs=$((runs + 1))
done

cpack --preset windows >/dev/null
zip=$(ls build/windows/diagpipe-*-win64.zip)
# The four programs, and the reader as a DLL with its import library and as a
# static library.
for file in bin/diagpipe.exe bin/diagpipe-dump.exe bin/diagpipe-lsp.exe bin/diagpipe-run.exe \
    'bin/libdiagpipe-reader[-0-9]*\.dll' \
    'lib/libdiagpipe-reader\.dll\.a' 'lib/libdiagpipe-reader\.a' include/diagpipe/reader.h; do
    unzip -l "$zip" | grep -q " [^ ]*/$file\$" || {
        echo "$zip lacks $file" >&2
        unzip -l "$zip" >&2
        exit 1
    }
done
echo "windows check passed: same bytes as Linux on $compared inputs, $dumps dumps and $runs" \
    "diagpipe-run runs; $zip"
