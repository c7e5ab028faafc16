#!/bin/sh
# The aarch64 build under qemu-aarch64: the filter's time with the NEON and
# the plain first pass, each against a line counter (bench/count_lines.c,
# as wc -l) built for aarch64 and run under the same emulator.  qemu gives
# no speed target; the ratios show how much less the NEON variant does.
# Usage: bench/qemu.sh [MEGABYTES] [RUNS]    (defaults: 16, 5)
# Needs hyperfine, g++-aarch64-linux-gnu and qemu-user.
set -eu
cd "$(dirname "$0")/.."
mb=${1:-16}
runs=${2:-5}
data=build/bench
mkdir -p "$data"
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 --target diagpipe >/dev/null
aarch64-linux-gnu-gcc -O2 -static bench/count_lines.c -o "$data/count_lines-aarch64"
c++ -O2 -std=c++20 bench/gen_log.cpp -o "$data/gen_log"
qemu="qemu-aarch64 -L /usr/aarch64-linux-gnu"
bin=build/aarch64/diagpipe

median() { grep -o '"median": *[0-9.e-]*' "$1" | sed -n "$(($2 + 1))p" | sed 's/.*: *//'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "Median of $runs runs under qemu-aarch64; ratios to the line counter under the same qemu."
echo
echo "| log | NEON / count | plain / count | plain / NEON |"
echo "|---|---|---|---|"
for shape in sparse short long; do
    for format in severity-prefix location-first; do
        log="$data/$format-$shape-$mb.log"
        [ -f "$log" ] || "$data/gen_log" "$format" "$mb" 42 "$shape" >"$log"
        hyperfine --style none --warmup 1 --runs "$runs" --export-json "$data/qemu.json" \
            "$qemu $data/count_lines-aarch64 < $log" \
            "DIAGPIPE_SCAN=neon $qemu $bin < $log > /dev/null" \
            "DIAGPIPE_SCAN=plain $qemu $bin < $log > /dev/null" >/dev/null 2>&1
        c=$(median "$data/qemu.json" 0)
        n=$(median "$data/qemu.json" 1)
        p=$(median "$data/qemu.json" 2)
        echo "| $format, $shape, $mb MiB | $(ratio "$n" "$c") | $(ratio "$p" "$c") | $(ratio "$p" "$n") |"
    done
done
