#!/bin/sh
# Runs the built programs under faults: failing output, unreadable input,
# pipes that trickle, a 2 GiB input, and streams cut at every offset.
# Usage: fault_test.sh DIAGPIPE DIAGPIPE-DUMP EXAMPLES
set -u
bin=$1
dump=$2
examples=$3
. "$(dirname "$0")/script_lib.sh"

expect_status() { # expected actual what
    [ "$2" -eq "$1" ] || fail "$3: exit status $2, expected $1"
}

printf 'ZQ#PIP#OK\000\177' >"$tmp/empty.bin"
input="$examples/location-first.txt"

# Output that cannot be written: status 1, and the run ends.
timeout 20 "$bin" <"$input" >/dev/full
expect_status 1 $? "output to /dev/full"
timeout 20 "$bin" <"$input" >&-
expect_status 1 $? "output to a closed descriptor"

# Input that cannot be read: a complete stream, and status 1.
timeout 20 "$bin" </ >"$tmp/dir.bin"
expect_status 1 $? "input from a directory"
cmp -s "$tmp/dir.bin" "$tmp/empty.bin" || fail "input from a directory: stream not complete"
timeout 20 "$bin" <&- >"$tmp/closed.bin"
expect_status 1 $? "closed input"
cmp -s "$tmp/closed.bin" "$tmp/empty.bin" || fail "closed input: stream not complete"

# A pipe that hands over one byte at a time, with pauses, gives the same
# stream as the file.
trickle() { # seconds between bytes
    perl -e 'binmode STDIN; binmode STDOUT; $| = 1;
             while (read(STDIN, my $c, 1)) { print $c; select(undef, undef, undef, $ARGV[0]) }' "$1"
}
for example in "$examples"/*.txt; do
    "$bin" <"$example" >"$tmp/file.bin"
    trickle 0 <"$example" | timeout 60 "$bin" >"$tmp/trickle.bin"
    cmp -s "$tmp/file.bin" "$tmp/trickle.bin" || fail "$example: byte-at-a-time pipe"
    trickle 0.002 <"$example" | timeout 60 "$bin" >"$tmp/slow.bin"
    cmp -s "$tmp/file.bin" "$tmp/slow.bin" || fail "$example: pipe with pauses"
done

# 2 GiB through a pipe: the right stream, in no more memory than 1 MiB takes.
printf 'ZQ#PIP#OK\000\000END.ASM\000\001\007\000\001\000last\000\177' >"$tmp/big-expected.bin"
peak_kb() { # bytes of noise before the one diagnostic
    { yes 'note: nothing to see here (really)' | head -c "$1"; printf '\r\n**Error** END.ASM(7) last\r\n'; } |
        /usr/bin/time -f %M -o "$tmp/rss" "$bin" >"$tmp/big.bin"
    cmp -s "$tmp/big.bin" "$tmp/big-expected.bin" || fail "$1 bytes through a pipe: wrong stream"
    cat "$tmp/rss"
}
if [ -x /usr/bin/time ]; then
    small=$(peak_kb 1048576)
    large=$(peak_kb 2147483648)
    echo "peak resident memory: ${small} KiB for 1 MiB, ${large} KiB for 2 GiB"
    [ "$large" -le $((small + 256)) ] || fail "peak memory grows with the input: $small KiB -> $large KiB"
else
    fail "/usr/bin/time is missing"
fi

# The reader on a sound stream cut at every offset: always a bad stream.
"$bin" <"$examples/severity-prefix.txt" >"$tmp/sound.bin"
size=$(wc -c <"$tmp/sound.bin")
n=0
while [ $n -lt "$size" ]; do
    head -c $n "$tmp/sound.bin" | "$dump" --check 2>"$tmp/err.txt"
    status=$?
    [ $status -eq 2 ] || fail "stream cut at $n: status $status, expected 2"
    grep -q 'cut short' "$tmp/err.txt" || fail "stream cut at $n: not reported as cut short"
    n=$((n + 1))
done
"$dump" --check "$tmp/sound.bin" || fail "the whole stream is sound"

finish "fault tests"
