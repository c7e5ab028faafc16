#!/bin/sh
# Measures how long a diagnostic takes to reach the host through a live
# pipeline, build | diagpipe | diagpipe-dump: a writer prints diagnostics
# with pauses between them, and a reader timestamps each message as it
# arrives.  Reports the median and the maximum delay from a line's end to
# its message, for each form of diagpipe-dump.
# Usage: bench/latency.sh [MESSAGES] [PAUSE-SECONDS]    (defaults: 20, 0.2)
set -eu
cd "$(dirname "$0")/.."
count=${1:-20}
pause=${2:-0.2}
cmake --preset release >/dev/null
cmake --build --preset release --target diagpipe diagpipe-dump >/dev/null
bin=build/release/diagpipe
dump=build/release/diagpipe-dump
data=build/bench
mkdir -p "$data"

echo "Delay from a diagnostic's line end to its message out of diagpipe-dump,"
echo "$count diagnostics with a pause of $pause s after each, behind 1000 lines of noise."
echo
echo "| form | median | maximum |"
echo "|---|---|---|"
for form in text jsonl sarif github gitlab; do
    # The writer stamps each line as it writes it; the reader stamps the
    # first line out of the dump that holds its message number (SARIF
    # names it again in its rules, at the end).  Perl's Time::HiRes gives
    # both.
    perl -MTime::HiRes=time -e '
        $| = 1;
        my ($count, $pause, $stamps) = @ARGV;
        open(my $log, ">", $stamps) or die;
        print "note: warming up ($_)\r\n" for 1 .. 1000;
        for my $i (1 .. $count) {
            printf $log "%d %.6f\n", $i, time;
            print "main.asm($i) : error E$i: message number $i\r\n";
            select(undef, undef, undef, $pause);
        }' "$count" "$pause" "$data/sent.txt" |
        "$bin" | "$dump" --format "$form" |
        perl -MTime::HiRes=time -ne '
            BEGIN { $| = 1; open($out, ">", $ARGV[0]) or die; shift @ARGV }
            printf $out "%d %.6f\n", $1, time if /message number (\d+)/ && !$seen{$1}++;' "$data/got.txt"
    awk 'NR == FNR { sent[$1] = $2; next }
         { d = ($2 - sent[$1]) * 1000; delay[n++] = d }
         END {
             if (n == 0) { print "no message arrived"; exit 1 }
             for (i = 0; i < n; i++) for (j = i + 1; j < n; j++)
                 if (delay[j] < delay[i]) { t = delay[i]; delay[i] = delay[j]; delay[j] = t }
             printf "%.1f ms %.1f ms %d\n", delay[int(n / 2)], delay[n - 1], n
         }' "$data/sent.txt" "$data/got.txt" >"$data/latency.txt"
    read -r median m_unit maximum x_unit got <"$data/latency.txt"
    [ "$got" -eq "$count" ] || echo "(only $got of $count messages arrived for $form)" >&2
    echo "| $form | $median $m_unit | $maximum $x_unit |"
done
