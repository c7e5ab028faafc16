#!/bin/sh
# Cross-builds for 64-bit ARM (aarch64) and 32-bit ARM (armhf), runs every
# unit test under qemu, and checks that the ARM programs write the same bytes
# as the x86-64 ones (build/dev, built first if missing) on the examples, the
# odd-names log and the fuzz seeds: the filter's stream, and diagpipe-dump's
# output in every form (in the encodings that need no iconv module, which the
# cross C libraries lack), and diagpipe-run's log, status, stream and SARIF
# report.  Then packs each architecture's tarball
# and checks that its filter is fully static.
set -eu
cd "$(dirname "$0")/.."
[ -x build/dev/diagpipe ] && [ -x build/dev/diagpipe-dump ] && [ -x build/dev/diagpipe-run ] ||
    { cmake --preset dev >/dev/null &&
        cmake --build --preset dev --target diagpipe diagpipe-dump diagpipe-run; }

for arch in aarch64 armhf; do
    case $arch in
    aarch64) qemu="qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
    armhf) qemu="qemu-arm -L /usr/arm-linux-gnueabihf" ;;
    esac
    cmake --workflow --preset $arch
    out=build/$arch/compare
    mkdir -p "$out"
    streams=0
    dumps=0
    for input in examples/*.txt tests/odd-names.txt fuzz/corpus/filter/*; do
        build/dev/diagpipe <"$input" >"$out/x86.bin"
        $qemu build/$arch/diagpipe <"$input" >"$out/arm.bin"
        cmp -s "$out/x86.bin" "$out/arm.bin" || {
            echo "$arch and x86-64 streams differ for $input" >&2
            exit 1
        }
        streams=$((streams + 1))
        for format in text jsonl sarif github; do
            # Debian's cross C libraries come without iconv's modules, so
            # under emulation only the encodings diagpipe-dump does itself.
            for encoding in utf-8 ascii; do
                status=0
                build/dev/diagpipe-dump --format $format --encoding $encoding "$out/x86.bin" \
                    >"$out/x86.out" 2>&1 || status=$?
                astatus=0
                $qemu build/$arch/diagpipe-dump --format $format --encoding $encoding \
                    "$out/x86.bin" >"$out/arm.out" 2>&1 || astatus=$?
                [ $status -eq $astatus ] && cmp -s "$out/x86.out" "$out/arm.out" || {
                    echo "$arch diagpipe-dump --format $format --encoding $encoding differs" \
                         "for $input (status $status, $astatus)" >&2
                    diff "$out/x86.out" "$out/arm.out" | head -5 >&2
                    exit 1
                }
                dumps=$((dumps + 1))
            done
        done
    done
    # diagpipe-run under qemu, with the emulated filter beside it (through a
    # wrapper, as this system does not run ARM programs by itself): the log
    # and the build's status as they were, its stream and SARIF report the
    # same as x86-64's.
    mkdir -p "$out/run"
    cp build/$arch/diagpipe-run "$out/run/"
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$PWD/build/$arch/diagpipe" >"$out/run/diagpipe"
    chmod +x "$out/run/diagpipe"
    runs=0
    for input in examples/*.txt tests/odd-names.txt; do
        build/dev/diagpipe-run --no-github --stream "$out/x86-run.bin" --sarif "$out/x86-run.sarif" \
            -- cat "$input" >/dev/null
        status=0
        $qemu "$out/run/diagpipe-run" --no-github --stream "$out/arm-run.bin" \
            --sarif "$out/arm-run.sarif" -- sh -c "cat '$input'; exit 5" >"$out/arm-run.log" ||
            status=$?
        [ $status -eq 5 ] && cmp -s "$input" "$out/arm-run.log" &&
            cmp -s "$out/x86-run.bin" "$out/arm-run.bin" &&
            cmp -s "$out/x86-run.sarif" "$out/arm-run.sarif" || {
            echo "$arch diagpipe-run: status $status, or its log, stream or report differs," \
                 "for $input" >&2
            exit 1
        }
        runs=$((runs + 1))
    done
    cpack --preset $arch >/dev/null
    tarball=build/$arch/diagpipe-0.2.0-linux-$arch.tar.gz
    tar -xzf "$tarball" -C "$out"
    filter=$(find "$out" -path '*/bin/diagpipe' -type f)
    file "$filter" | grep -q 'statically linked' || {
        echo "$tarball: the filter is not fully static: $(file "$filter")" >&2
        exit 1
    }
    # The language server and diagpipe-run ship in the tarball too.
    for program in diagpipe-lsp diagpipe-run; do
        tar -tzf "$tarball" | grep -q "bin/$program\$" || {
            echo "$tarball lacks bin/$program" >&2
            exit 1
        }
    done
    echo "$arch: same bytes as x86-64 on $streams streams, $dumps dumps and $runs" \
         "diagpipe-run runs; $tarball"
done

# armhf with NEON asked for by the build: the first pass's NEON variant, its
# unit tests and the program's runs (every variant forced) under qemu-arm.
cmake -S . -B build/armhf-neon -G Ninja --toolchain cmake/arm-linux-gnueabihf.cmake \
    -DCMAKE_BUILD_TYPE=Release -DDIAGPIPE_STATIC=ON -DDIAGPIPE_WERROR=ON \
    -DDIAGPIPE_ARM_NEON=ON -DDIAGPIPE_DUMP=OFF >/dev/null
cmake --build build/armhf-neon
(cd build/armhf-neon && ctest --output-on-failure)
DIAGPIPE_SCAN=neon qemu-arm -L /usr/arm-linux-gnueabihf build/armhf-neon/diagpipe </dev/null >/dev/null
echo "armhf with NEON: tests passed"

# The x86-64 tarball, with a fully static filter that needs no more memory
# than cat.
cmake --preset static >/dev/null
cmake --build --preset static
cpack --preset static >/dev/null
tarball=build/static/diagpipe-0.2.0-linux-x86_64.tar.gz
file build/static/diagpipe | grep -q 'statically linked'
/usr/bin/time -f %M -o build/static/rss build/static/diagpipe <examples/location-first.txt >/dev/null
/usr/bin/time -f %M -o build/static/cat-rss cat examples/location-first.txt >/dev/null
[ "$(cat build/static/rss)" -le "$(cat build/static/cat-rss)" ] || {
    echo "the static filter takes $(cat build/static/rss) KiB, cat $(cat build/static/cat-rss) KiB" >&2
    exit 1
}
tar -tzf "$tarball" | grep -q 'bin/diagpipe$'
tar -tzf "$tarball" | grep -q 'bin/diagpipe-lsp$'
tar -tzf "$tarball" | grep -q 'bin/diagpipe-run$'
echo "arm check passed; static x86-64 filter in $tarball ($(cat build/static/rss) KiB peak, cat $(cat build/static/cat-rss) KiB)"
