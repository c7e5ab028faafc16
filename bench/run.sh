#!/bin/sh
# Benchmarks diagpipe against the floor (wc -l, and the I/O of reading the log
# and writing the stream) and the usual alternatives (grep -E and rg picking
# the same lines) on generated logs of each format and shape (sparse, dense,
# short lines, a new file for every diagnostic, long lines and names), and on
# the mixed shape (real nasm -Xvc and yasm -Xvc output among banners), with
# the instructions per line that callgrind counts on 8 MiB of the same
# shape; and measures its peak memory, heap allocations and system calls.
# Prints a Markdown report.  DIAGPIPE_SCAN forces a variant of the first pass.
# Usage: bench/run.sh [MEGABYTES] [RUNS]    (defaults: 200, 20)
# Needs hyperfine, ripgrep, strace, valgrind, /usr/bin/time, nasm and yasm
# (Debian: hyperfine ripgrep strace valgrind time nasm yasm).
set -eu
cd "$(dirname "$0")/.."
mb=${1:-200}
runs=${2:-20}
data=build/bench
mkdir -p "$data"

cmake --preset release >/dev/null
cmake --build --preset release --target diagpipe >/dev/null
c++ -O2 -std=c++20 bench/gen_log.cpp -o "$data/gen_log"
bin=build/release/diagpipe

sev_pattern='^(\*Warning\* |\*\*Error\*\* |\*\*Fatal\*\* )'
loc_pattern='^[^(]*\([^)]*\) *: *[WwEe](arning|rror)'

median() { # hyperfine JSON file, result index (0-based)
    grep -o '"median": *[0-9.e-]*' "$1" | sed -n "$(($2 + 1))p" | sed 's/.*: *//'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
per_line() { # instructions per line of the filter on a log, by callgrind
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" <"$1" 2>"$data/cg.err" >/dev/null
    ir=$(sed -n 's/.*refs: *\([0-9,]*\).*/\1/p' "$data/cg.err" | tr -d ,)
    awk -v a="$ir" -v b="$(wc -l <"$1")" 'BEGIN { printf "%.0f", a / b }'
}
log_of() { # format shape megabytes: the log, made once
    file="$data/$1-$2-$3.log"
    if [ ! -f "$file" ]; then
        if [ "$2" = mixed ]; then bench/mixed_log.sh "$3" >"$file"; else "$data/gen_log" "$1" "$3" 42 "$2" >"$file"; fi
    fi
    echo "$file"
}

variant=plain
for v in avx2 neon sse2; do
    if DIAGPIPE_SCAN=$v "$bin" </dev/null >/dev/null 2>&1; then
        variant=$v
        break
    fi
done
[ -z "${DIAGPIPE_SCAN:-}" ] || variant=$DIAGPIPE_SCAN

echo "Median wall-clock time of $runs runs after 2 warm-ups, logs in the page cache; first pass: $variant."
echo "diagpipe, grep and rg write their output to a file; 'to /dev/null' shows the filter alone."
echo "The I/O floor is cat of the log to /dev/null plus cat of diagpipe's stream to a file."
echo
echo "| log | diagpipe | to /dev/null | wc -l | I/O floor | grep -E | rg | to /dev/null / wc -l | diagpipe / I/O floor | rg / diagpipe | grep / diagpipe | instructions / line |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for density in sparse dense short churn long mixed; do
    for format in severity-prefix location-first; do
        # The mixed shape is the assemblers' own format.
        [ "$density" != mixed ] || [ "$format" = location-first ] || continue
        log=$(log_of "$format" "$density" "$mb")
        if [ "$format" = severity-prefix ]; then pattern=$sev_pattern; else pattern=$loc_pattern; fi
        "$bin" <"$log" >"$data/stream.bin"
        hyperfine --style none --warmup 2 --runs "$runs" --export-json "$data/$format.json" \
            "$bin < $log > $data/out.bin" \
            "$bin < $log > /dev/null" \
            "wc -l < $log" \
            "cat $log > /dev/null; cat $data/stream.bin > $data/copy.bin" \
            "LC_ALL=C grep -E '$pattern' $log > $data/grep.out" \
            "rg --no-config -N '$pattern' $log > $data/rg.out" >/dev/null
        d=$(median "$data/$format.json" 0)
        n=$(median "$data/$format.json" 1)
        w=$(median "$data/$format.json" 2)
        f=$(median "$data/$format.json" 3)
        g=$(median "$data/$format.json" 4)
        r=$(median "$data/$format.json" 5)
        echo "| $format, $density, $mb MiB | $(ms "$d") ms | $(ms "$n") ms | $(ms "$w") ms |" \
            "$(ms "$f") ms | $(ms "$g") ms | $(ms "$r") ms | $(ratio "$n" "$w") | $(ratio "$d" "$f") |" \
            "$(ratio "$r" "$d") | $(ratio "$g" "$d") | $(per_line "$(log_of "$format" "$density" 8)") |"
    done
done

echo
echo "| log | diagpipe peak RSS | cat peak RSS | heap allocations | read / lseek / write calls | chunks of 32000 bytes |"
echo "|---|---|---|---|---|---|"
for format in severity-prefix location-first; do
    log="$data/$format-dense-$mb.log"
    small="$data/$format-dense-1.log"
    [ -f "$small" ] || "$data/gen_log" "$format" 1 42 dense >"$small"
    for f in "$small" "$log"; do
        /usr/bin/time -f %M -o "$data/rss" "$bin" <"$f" >/dev/null
        rss=$(cat "$data/rss")
        /usr/bin/time -f %M -o "$data/rss" cat "$f" >/dev/null
        cat_rss=$(cat "$data/rss")
        allocs=$(valgrind "$bin" <"$f" 2>&1 >/dev/null | sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p')
        strace -c -o "$data/strace" "$bin" <"$f" >"$data/out.bin"
        calls() { awk -v n="$1" '$NF == n { print $4 }' "$data/strace"; }
        size=$(wc -c <"$f")
        echo "| $(basename "$f") | $rss KiB | $cat_rss KiB | $allocs | $(calls read) / $(calls lseek) / $(calls write) | $(((size + 31999) / 32000)) |"
    done
done
