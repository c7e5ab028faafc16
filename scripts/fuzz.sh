#!/bin/sh
# Builds the libFuzzer targets (clang, with sanitizers) and runs each for a
# bounded time on a copy of its seed corpus.  Usage: fuzz.sh [SECONDS]
# Findings are written to build/fuzz/findings/ and fail the run.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings
for target in filter reader lsp; do
    work=build/fuzz/corpus-$target
    mkdir -p "$work"
    cp fuzz/corpus/$target/* "$work/"
    echo "fuzzing $target for $seconds s"
    build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len=4096 \
        -print_final_stats=1 -artifact_prefix=build/fuzz/findings/$target- "$work" \
        >build/fuzz/$target.log 2>&1 || {
        tail -40 build/fuzz/$target.log
        echo "fuzzing $target found a fault" >&2
        exit 1
    }
    grep -E '^(stat::number_of_executed_units|Done)' build/fuzz/$target.log || true
done
echo "fuzzing passed"
