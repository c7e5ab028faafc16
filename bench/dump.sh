#!/bin/sh
# Benchmarks diagpipe-dump against the floor (wc -l on the same stream) in
# every form, on a stream whose messages all name one file and on one where
# every message names another file than the one before, and compares its
# peak memory on a large stream with a 1 MiB one.  SARIF writes every result
# (past the default cap of 25,000).  Prints a Markdown report.
# Usage: bench/dump.sh [MEGABYTES] [RUNS]    (defaults: 250 of input, 10)
# Needs hyperfine and /usr/bin/time (Debian: hyperfine time).
set -eu
cd "$(dirname "$0")/.."
mb=${1:-250}
runs=${2:-10}
data=build/bench
mkdir -p "$data"

cmake --preset release >/dev/null
cmake --build --preset release --target diagpipe diagpipe-dump >/dev/null
c++ -O2 -std=c++20 bench/gen_log.cpp -o "$data/gen_log"
bin=build/release/diagpipe
dump=build/release/diagpipe-dump

# A build that warns on every line: the densest stream the filter writes.
noise() { # bytes
    yes '**Error** SRC\MODULE.ASM(1234) Operand size does not match: BYTE PTR [BX+SI]' | head -c "$1"
}
small="$data/dense-1.bin"
[ -f "$small" ] || noise 1400000 | "$bin" >"$small"

median() { # hyperfine JSON file, result index (0-based)
    grep -o '"median": *[0-9.e-]*' "$1" | sed -n "$(($2 + 1))p" | sed 's/.*: *//'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

echo "diagpipe-dump, output to /dev/null; median wall-clock time of $runs runs after"
echo "2 warm-ups, the stream in the page cache."
for shape in one-file churn; do
    stream="$data/dump-$shape-$mb.bin"
    if [ ! -f "$stream" ]; then
        if [ $shape = one-file ]; then
            noise $((mb * 1048576)) | "$bin" >"$stream"
        else
            "$data/gen_log" location-first "$mb" 42 churn | "$bin" >"$stream"
        fi
    fi
    size_mib=$(awk -v b="$(wc -c <"$stream")" 'BEGIN { printf "%.0f", b / 1048576 }')
    hyperfine --style none --warmup 2 --runs "$runs" --export-json "$data/dump.json" \
        "wc -l < $stream" \
        "$dump --format text $stream > /dev/null" \
        "$dump --format jsonl $stream > /dev/null" \
        "$dump --format sarif --max-results 1000000000 $stream > /dev/null" \
        "$dump --format gitlab $stream > /dev/null" \
        "$dump --check $stream" >/dev/null
    w=$(median "$data/dump.json" 0)
    echo
    if [ $shape = one-file ]; then
        echo "A $size_mib MiB stream whose messages all name one file:"
    else
        echo "A $size_mib MiB stream in which every message names another file than the one before:"
    fi
    echo
    echo "| form | time | wc -l | ratio to wc -l | peak RSS, 1 MiB stream | peak RSS, $size_mib MiB stream |"
    echo "|---|---|---|---|---|---|"
    i=1
    for form in "--format text" "--format jsonl" "--format sarif" "--format gitlab" "--check"; do
        t=$(median "$data/dump.json" $i)
        # shellcheck disable=SC2086 # the form is two words
        /usr/bin/time -f %M -o "$data/rss" $dump $form "$small" >/dev/null
        rss_small=$(cat "$data/rss")
        # shellcheck disable=SC2086
        /usr/bin/time -f %M -o "$data/rss" $dump $form "$stream" >/dev/null
        rss_large=$(cat "$data/rss")
        echo "| $form | $(ms "$t") ms | $(ms "$w") ms | $(ratio "$t" "$w") | $rss_small KiB | $rss_large KiB |"
        i=$((i + 1))
    done
done
