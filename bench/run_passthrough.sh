#!/bin/sh
# What passing a build's log through diagpipe-run costs, against cat of the
# same bytes through a pipe, side by side in one run: a build (cat of a
# generated log) whose output goes through a pipe to cat, and the same build
# run by diagpipe-run (which also puts every byte through diagpipe), once
# with no report and once writing SARIF and text reports.  Wall-clock time,
# the best of RUNS alternating runs each; and diagpipe-run's peak memory on
# the log and on a log 16 times as long, which should be the same.
# Prints a Markdown report; the passthrough's target is at most 1.5 times
# cat's time.
# Usage: bench/run_passthrough.sh [MEGABYTES] [RUNS] [BUILD]
#        (defaults: 256, 5, build/release; BUILD is configured with the
#        release preset when it holds no diagpipe-run)
# Needs /usr/bin/time (Debian: time).
set -eu
cd "$(dirname "$0")/.."
mb=${1:-256}
runs=${2:-5}
build=${3:-build/release}
data=build/bench
mkdir -p "$data"

if [ ! -x "$build/diagpipe-run" ]; then
    cmake --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target diagpipe diagpipe-run >/dev/null
c++ -O2 -std=c++20 bench/gen_log.cpp -o "$data/gen_log"
run=$build/diagpipe-run
log=$data/passthrough-$mb.log
[ -f "$log" ] || "$data/gen_log" location-first "$mb" 42 dense >"$log"
big=$data/passthrough-$((mb * 16)).log
bytes=$(wc -c <"$log")

now() { date +%s.%N; }
# Seconds one run of a command line takes, wall clock.
timed() {
    t0=$(now)
    sh -c "$1"
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
best() { # the least of the numbers given
    printf '%s\n' "$@" | sort -n | head -1
}

cat_times=""
run_times=""
report_times=""
i=0
while [ $i -lt "$runs" ]; do
    cat_times="$cat_times $(timed "cat '$log' | cat >/dev/null")"
    run_times="$run_times $(timed "'$run' --no-github -- cat '$log' >/dev/null")"
    report_times="$report_times $(timed "'$run' --no-github --sarif '$data/p.sarif' \
        --text '$data/p.txt' -- cat '$log' >/dev/null")"
    i=$((i + 1))
done
# shellcheck disable=SC2086 # the lists are meant to split
cat_best=$(best $cat_times)
# shellcheck disable=SC2086
run_best=$(best $run_times)
# shellcheck disable=SC2086
report_best=$(best $report_times)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Peak memory on the log and on one 16 times as long (the same bytes again).
peak() { # log
    /usr/bin/time -f %M -o "$data/peak" "$run" --no-github --sarif "$data/p.sarif" \
        -- cat "$1" >/dev/null
    cat "$data/peak"
}
small_peak=$(peak "$log")
[ -f "$big" ] || for _ in $(seq 16); do cat "$log"; done >"$big"
big_peak=$(peak "$big")
rm -f "$big"

echo "diagpipe-run's log passthrough on $mb MiB ($bytes bytes) of a dense location-first"
echo "log, the best of $runs runs each, on $(nproc) cores:"
echo
echo "| what | seconds | against cat |"
echo "|---|---|---|"
echo "| \`cat log | cat\` | $cat_best | 1.00 |"
echo "| \`diagpipe-run -- cat log\` | $run_best | $(ratio "$run_best" "$cat_best") |"
echo "| the same with \`--sarif\` and \`--text\` | $report_best | $(ratio "$report_best" "$cat_best") |"
echo
echo "Peak memory of diagpipe-run with --sarif: $small_peak KiB on $mb MiB, $big_peak KiB on $((mb * 16)) MiB."
awk -v a="$run_best" -v b="$cat_best" 'BEGIN { exit !(a <= 1.5 * b) }' ||
    echo "The passthrough takes more than 1.5 times cat's time."
